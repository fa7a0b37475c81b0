#pragma once

// An Xvfb started and ended by a test: on a free display number (the server
// reports the one it took) or on a given one, and ended with the test process
// however that ends.

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::test
{
struct XvfbOptions
{
    std::optional<int> displayNumber;  // a free one when empty
    std::string screen = "1280x1000x24";
    bool noLock = false;               // no /tmp/.X<n>-lock: for a display number another server may hold outside the test's namespaces
};

class XvfbProcess
{
public:
    XvfbProcess() = default;
    XvfbProcess (const XvfbProcess&) = delete;
    XvfbProcess& operator= (const XvfbProcess&) = delete;
    ~XvfbProcess() { stop(); }

    // Starts the server and waits until it accepts connections.
    bool start (const XvfbOptions& options = {})
    {
        int fds[2];
        if (pipe (fds) != 0)
            return false;

        pid = fork();
        if (pid == 0)
        {
            // Dies with the test process, however that ends.
            prctl (PR_SET_PDEATHSIG, SIGKILL);
            close (fds[0]);

            const auto fd = std::to_string (fds[1]);
            const auto number = options.displayNumber ? ":" + std::to_string (*options.displayNumber) : std::string();
            std::vector<const char*> args { "Xvfb" };
            if (! number.empty())
                args.push_back (number.c_str());
            args.insert (args.end(), { "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp",
                                       "-screen", "0", options.screen.c_str() });
            if (options.noLock)
                args.push_back ("-nolock");
            args.push_back (nullptr);
            execvp ("Xvfb", const_cast<char* const*> (args.data()));
            _exit (127);
        }

        close (fds[1]);
        std::string number;
        char c = 0;
        while (read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (fds[0]);

        if (pid < 0 || number.empty())
            return false;

        name = ":" + number;
        return true;
    }

    // Ends the server and waits for it.
    void stop()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

    bool isRunning() const noexcept { return pid > 0; }
    const std::string& display() const noexcept { return name; }

private:
    pid_t pid = -1;
    std::string name;
};
} // namespace ostrel::test
