#pragma once
// A private X server for one test: Xvfb picks a free display itself (-displayfd) and runs with
// -noreset, so it keeps its state when its last client goes.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tandolin::test {

class Xvfb {
  public:
    explicit Xvfb(const std::string& bildschirm = "1920x1080x24") {
        int rohr[2];
        if (pipe(rohr) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // also when the test process dies
            close(rohr[0]);
            int leer = open("/dev/null", O_WRONLY);
            dup2(leer, 2);
            std::string fd = std::to_string(rohr[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", bildschirm.c_str(),
                   "-noreset", "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(rohr[1]);
        std::string nummer;
        char c;
        while (read(rohr[0], &c, 1) == 1 && c != '\n') nummer += c;
        close(rohr[0]);
        if (nummer.empty()) throw std::runtime_error("Xvfb did not start");
        anzeige_ = ":" + nummer;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& anzeige() const { return anzeige_; }

  private:
    pid_t pid_ = -1;
    std::string anzeige_;
};

}  // namespace tandolin::test
