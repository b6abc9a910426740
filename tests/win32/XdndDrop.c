/* Drops data on an X window the way a file manager does, through the XDND protocol, so that
 * Wine's X11 driver turns it into the system's file drop. Usage:
 *   xdnd_drop WINDOW X Y TYPE DATA
 * WINDOW is the top-level X window (decimal or 0x hex), X and Y a point in it, TYPE the one
 * type offered ("text/uri-list" for files), DATA the data. Exit status: 0 dropped, 3 the
 * target refused the drop, 1 anything else (no answer within a few seconds included). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>

static Display* display;
static Window source, target;
static Atom type, xdndSelection;
static const char* data;

static Atom atom(const char* name) {
    return XInternAtom(display, name, False);
}

static void send_message(const char* name, long l1, long l2, long l3, long l4) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = atom(name);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)source;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

static void answer_request(const XSelectionRequestEvent* request) {
    XEvent reply;
    memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.time = request->time;
    reply.xselection.property = None;
    if (request->selection == xdndSelection && request->target == type) {
        Atom property = request->property != None ? request->property : request->target;
        XChangeProperty(display, request->requestor, property, type, 8, PropModeReplace,
                        (const unsigned char*)data, (int)strlen(data));
        reply.xselection.property = property;
    }
    XSendEvent(display, request->requestor, False, NoEventMask, &reply);
    XFlush(display);
}

/* Serves the selection until a client message named `wanted` arrives; 0 on timeout. */
static int wait_for(const char* wanted, XClientMessageEvent* out) {
    Atom wantedAtom = atom(wanted);
    struct timeval end, now;
    gettimeofday(&end, NULL);
    end.tv_sec += 8;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                answer_request(&event.xselectionrequest);
            } else if (event.type == ClientMessage && event.xclient.message_type == wantedAtom) {
                *out = event.xclient;
                return 1;
            }
        }
        gettimeofday(&now, NULL);
        if (timercmp(&now, &end, >)) {
            return 0;
        }
        int fd = ConnectionNumber(display);
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        struct timeval wait = {0, 100000};
        select(fd + 1, &fds, NULL, NULL, &wait);
    }
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: xdnd_drop WINDOW X Y TYPE DATA\n");
        return 1;
    }
    display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "xdnd_drop: no X display\n");
        return 1;
    }
    target = (Window)strtoul(argv[1], NULL, 0);
    int x = atoi(argv[2]), y = atoi(argv[3]);
    type = atom(argv[4]);
    data = argv[5];
    xdndSelection = atom("XdndSelection");

    Window root = DefaultRootWindow(display);
    source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, xdndSelection, source, CurrentTime);
    if (XGetSelectionOwner(display, xdndSelection) != source) {
        fprintf(stderr, "xdnd_drop: cannot own the drag selection\n");
        return 1;
    }

    int rootX, rootY;
    Window child;
    XTranslateCoordinates(display, target, root, x, y, &rootX, &rootY, &child);

    XClientMessageEvent answer;
    send_message("XdndEnter", 5L << 24, (long)type, None, None);
    send_message("XdndPosition", 0, ((long)rootX << 16) | rootY, CurrentTime,
                 (long)atom("XdndActionCopy"));
    if (!wait_for("XdndStatus", &answer)) {
        fprintf(stderr, "xdnd_drop: no status from the target\n");
        return 1;
    }
    if ((answer.data.l[1] & 1) == 0) {
        send_message("XdndLeave", 0, 0, 0, 0);
        printf("refused\n");
        return 3;
    }
    send_message("XdndDrop", 0, CurrentTime, 0, 0);
    if (!wait_for("XdndFinished", &answer)) {
        fprintf(stderr, "xdnd_drop: the target did not finish the drop\n");
        return 1;
    }
    printf("dropped\n");
    XCloseDisplay(display);
    return 0;
}
