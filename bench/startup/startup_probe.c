/* Starts a program and waits, without polling, for the X server to map its top-level window.
 *   startup_probe TITLE PROGRAM [ARGS...]
 * Prints "<pid> <milliseconds from fork to map> <width> <height>" and exits; the program keeps running.
 * Needs an X server without a window manager (Xvfb), where top-levels are direct children of the root. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int hasTitle(Display* display, Window window, const char* title) {
    int found = 0;
    XTextProperty name;
    if (XGetWMName(display, window, &name) && name.value) {
        found = strcmp((const char*)name.value, title) == 0;
        XFree(name.value);
    }
    return found;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s TITLE PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "startup_probe: cannot open the display\n");
        return 1;
    }
    /* The program must not inherit our connection. */
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const double start = nowMs();
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        setsid(); /* its own group: the caller ends it by pid, we may already be gone */
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && hasTitle(display, event.xmap.window, argv[1])) {
            const double elapsed = nowMs() - start;
            XWindowAttributes attributes;
            XGetWindowAttributes(display, event.xmap.window, &attributes);
            printf("%d %.1f %d %d\n", (int)pid, elapsed, attributes.width, attributes.height);
            fflush(stdout);
            return 0;
        }
    }
}
