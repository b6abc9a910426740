#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// What a forked child of the test said and how it ended: the mechanisms change the process
// that applies them for good, so each is tried in a child and the test stays as it was.
struct ChildEnd {
    bool exited = false;
    int code = 0;    // when exited
    int signal = 0;  // when killed
    std::string said;
};

// Runs body in a child, which writes what it has to say to the descriptor it is given and
// then exits with 0; a child killed in the act says nothing more.
inline ChildEnd InChild(const std::function<void(int)>& body) {
    ChildEnd end;
    int fds[2];
    if (pipe(fds) != 0) {
        end.said = "no pipe";
        return end;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; child > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        end.said.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        end.exited = WIFEXITED(status);
        end.code = end.exited ? WEXITSTATUS(status) : 0;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return end;
}

// Writes the text whole to the descriptor; in a child, where nothing else is left to do.
inline void Say(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            _exit(5);
        }
        done += static_cast<std::size_t>(n);
    }
}
