#pragma once
// Internal: TURN over TLS for the ICE agent, which speaks TURN over plain TCP only. The agent's
// TCP relay connects to a listener on loopback; each connection accepted there goes on to the
// relay in TLS, after checking the relay's certificate chain and name.

#include <cstdint>
#include <memory>
#include <string>

namespace tandolin::netz::detail {

class TlsBruecke {
  public:
    // Listens on the loopback address of the relay's family (ephemeral port). `name` is the
    // relay's name as given (DNS name or address) that its certificate must carry; `ca_datei`
    // (PEM, may be empty) is trusted besides the system's store. Null when it cannot listen.
    static std::shared_ptr<TlsBruecke> oeffnen(const std::string& ip, std::uint16_t port,
                                               const std::string& name,
                                               const std::string& ca_datei);
    // Ends every connection and waits for their threads.
    ~TlsBruecke();
    TlsBruecke(const TlsBruecke&) = delete;
    TlsBruecke& operator=(const TlsBruecke&) = delete;

    const std::string& ip() const;  // where the agent connects instead of the relay
    std::uint16_t port() const;

    struct Kern;

  private:
    explicit TlsBruecke(std::unique_ptr<Kern> k);
    std::unique_ptr<Kern> kern_;
};

}  // namespace tandolin::netz::detail
