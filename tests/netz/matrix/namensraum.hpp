#pragma once
// Processes in the network namespaces of the NAT and path matrices, and the clean-up of
// namespaces that a dead run left behind.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tandolin::test::namensraum {

inline const std::string skript = std::string(TANDOLIN_QUELLE) + "/tests/netz/matrix/topologie.sh";

// Starts a program with stdout to `aus` and stderr to `aus`.err.
inline pid_t starten(const std::vector<std::string>& argv, const std::string& aus) {
    std::fflush(stdout);  // else the child writes out what this process has buffered
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::freopen(aus.c_str(), "w", stdout);
    std::freopen((aus + ".err").c_str(), "w", stderr);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    ::_exit(127);
}

// The exit code, or -1 after killing it when it did not end in time.
inline int warten(pid_t pid, std::chrono::seconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > ende) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string lesen(const std::string& datei) {
    std::ifstream f(datei);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline int sh(const std::string& befehl) {
    return std::system(befehl.c_str());
}

// The prefix of this process's namespaces.
inline std::string praefix() {
    return "tdm" + std::to_string(::getpid());
}

// Namespaces of an earlier run that died before its clean-up (a crash, a kill).
inline void verwaiste_entfernen() {
    FILE* liste = ::popen("ip netns list", "r");
    if (liste == nullptr) return;
    char zeile[256];
    std::set<int> tote;
    while (std::fgets(zeile, sizeof zeile, liste) != nullptr) {
        int pid = 0;
        if (std::sscanf(zeile, "tdm%d-", &pid) == 1 && ::kill(pid, 0) != 0 && errno == ESRCH)
            tote.insert(pid);
    }
    ::pclose(liste);
    for (int pid : tote) sh("bash " + skript + " ab tdm" + std::to_string(pid));
}

}  // namespace tandolin::test::namensraum
