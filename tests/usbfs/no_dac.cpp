/*
 * Runs a child program as root with CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH gone, either through
 * setpriv or by removing them itself between fork and exec. RunWithoutDacOverride first checks for
 * root and CAP_SETPCAP and builds every argument and environment string before forking. The child
 * then either execs setpriv in front of the program or calls DropInChild and execs the program
 * directly. The parent waits and turns exit codes 126 and 127, which the child uses for its own
 * failures, and death by signal into -1 with a reason.
 */
#include "tests/usbfs/no_dac.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace usbemu::test {

namespace {

// Reads only the effective set of this process; cap / 32 picks the 32-bit word and cap % 32 the
// bit, so capability 40 would be bit 8 of data[1].
bool HaveCapability(int cap) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

// In the forked child: nothing that allocates, only system calls.
bool DropInChild() {
    // The bounding-set drop is what lasts: as root, execve refills the permitted set from the
    // bounding set, so clearing only the three sets below would not outlast exec.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const unsigned bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

std::string FindSetpriv() {
    for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv", "/usr/sbin/setpriv", "/sbin/setpriv"})
        if (access(path, X_OK) == 0) return path;
    return {};
}

int RunWithoutDacOverride(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                          DropMethod method, std::string* why) {
    if (geteuid() != 0) {
        *why = "not running as root: the node's mode refuses this process already";
        return -1;
    }
    if (!HaveCapability(CAP_SETPCAP)) {
        *why = "no CAP_SETPCAP: the bounding set cannot be narrowed";
        return -1;
    }
    std::vector<std::string> args;
    if (method == DropMethod::Setpriv) {
        std::string setpriv = FindSetpriv();
        if (setpriv.empty()) {
            *why = "setpriv (util-linux) is not installed";
            return -1;
        }
        args = {setpriv, "--bounding-set", "-dac_override,-dac_read_search"};
    }
    args.insert(args.end(), argv.begin(), argv.end());
    // extraEnv comes first, ahead of every inherited entry.
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);

    // Everything the child needs is built before fork.
    std::vector<char*> cargs, cenv;
    // These char pointers point into args and env, which must not change until execve.
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // Codes 126 and 127 mark the child's own failures for the parent below.
        if (method == DropMethod::Capset && !DropInChild()) _exit(126);
        execve(cargs[0], cargs.data(), cenv.data());
        _exit(127);
    }
    int status = 0;
    // Retried only when interrupted by a signal.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *why = std::string("waitpid: ") + std::strerror(errno);
            return -1;
        }
    }
    if (!WIFEXITED(status)) {
        *why = "the child was killed by signal " + std::to_string(WTERMSIG(status));
        return -1;
    }
    const int code = WEXITSTATUS(status);
    // A program that itself exits with 126 or 127 is reported as a failure too.
    if (code == 126 || code == 127) {
        *why = code == 126 ? "dropping the capabilities failed in the child" : "exec failed in the child";
        return -1;
    }
    return code;
}

}  // namespace usbemu::test
