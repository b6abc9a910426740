/* Starts a program and waits until it maps a top-level window on the X display; prints the
 * milliseconds from exec to the map, the program's peak resident memory then and the processor
 * milliseconds its threads had used by the map, and ends it. */
#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long PeakKiB(pid_t pid) {
    char path[64], line[256];
    long kib = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    if (status == NULL)
        return -1;
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmHWM:", 6) == 0)
            kib = atol(line + 6);
    }
    fclose(status);
    return kib;
}

/* The time on a processor of each of the program's threads, in nanoseconds (the first field of
 * schedstat): unlike the clock ticks of /proc/PID/stat, fine enough for a start of 25 ms. */
static double ProcessorMs(pid_t pid) {
    char path[96];
    double ns = 0;
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR* tasks = opendir(path);
    if (tasks == NULL)
        return -1;
    for (struct dirent* task; (task = readdir(tasks)) != NULL;) {
        if (task->d_name[0] == '.')
            continue;
        snprintf(path, sizeof path, "/proc/%d/task/%.16s/schedstat", (int)pid, task->d_name);
        FILE* stat = fopen(path, "r");
        unsigned long long runtime = 0;
        if (stat != NULL) {
            if (fscanf(stat, "%llu", &runtime) == 1)
                ns += (double)runtime;
            fclose(stat);
        }
    }
    closedir(tasks);
    return ns / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: startup_probe PROGRAM [ARGS]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    double start = Now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect)
            break;
    }
    double mapped = Now();
    double processor = ProcessorMs(pid);
    /* Let the first paint settle before reading the peak. */
    usleep(200 * 1000);
    long peak = PeakKiB(pid);
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    printf("%.2f %ld %.2f\n", mapped - start, peak, processor);
    XCloseDisplay(display);
    return 0;
}
