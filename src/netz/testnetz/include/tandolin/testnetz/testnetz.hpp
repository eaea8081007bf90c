#pragma once
// The local test network: a directory node (dhtnode, on its own network id) and a relay
// (turnserver, with generated credentials) on free loopback ports, run from a temporary folder.
// The destructor stops both and removes the folder. Construct it once per test suite and give
// its einstellungen() to every endpoint of the tests.

#include <tandolin/netz/netz.hpp>

#include <sys/types.h>
#include <string>

namespace tandolin::testnetz {

class LokalesNetz {
  public:
    LokalesNetz();  // throws std::runtime_error when a server does not come up
    LokalesNetz(const LokalesNetz&) = delete;
    LokalesNetz& operator=(const LokalesNetz&) = delete;
    ~LokalesNetz();

    // The settings that use this network (loopback candidates on, no public servers).
    netz::Einstellungen einstellungen() const { return einstellungen_; }

  private:
    void stoppen();
    std::string ordner_;
    pid_t dht_ = -1;
    pid_t turn_ = -1;
    netz::Einstellungen einstellungen_;
};

}  // namespace tandolin::testnetz
