#pragma once
// Datagram paths for tests and benchmarks: a plain UDP socket pair on loopback, and a wrapper
// that loses, reorders and delays datagrams from a seeded generator.

#include "pfad.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace tandolin::netz::detail {

class UdpPfad final : public Pfad {
  public:
    // Two paths wired back to back through connected sockets on 127.0.0.1.
    static std::pair<std::shared_ptr<UdpPfad>, std::shared_ptr<UdpPfad>> paar();
    explicit UdpPfad(int fd);
    ~UdpPfad() override;

    void senden(std::span<const std::uint8_t> datagramm) override;
    void beim_empfang(std::function<void(std::span<const std::uint8_t>)> empfaenger) override;
    Pfadart art() const override { return Pfadart::direkt; }
    void schliessen() override;

  private:
    void empfangsschleife();
    void sendeschleife();

    int fd_;
    std::atomic<bool> zu_{false};
    // Sends go through a queue to their own thread, which hands them to the kernel in batches
    // (sendmmsg): the connection's strand does not wait for a system call per datagram.
    std::mutex sende_mx_;
    std::condition_variable sende_cv_;
    std::vector<std::vector<std::uint8_t>> warteschlange_, frei_;
    bool schreiber_wartet_ = false;
    std::mutex empfang_mx_;
    std::function<void(std::span<const std::uint8_t>)> empfaenger_;
    std::once_flag geschlossen_;
    std::thread leser_, schreiber_;
};

struct Stoerung {
    double verlust = 0;    // share of datagrams dropped
    double umordnung = 0;  // share held back and sent after the next one
    std::uint64_t saat = 1;
    std::chrono::milliseconds verzoegerung{0};  // one way, for every datagram
};

class GestoerterPfad final : public Pfad {
  public:
    GestoerterPfad(std::shared_ptr<Pfad> innen, Stoerung s);
    ~GestoerterPfad() override;

    void senden(std::span<const std::uint8_t> datagramm) override;
    void beim_empfang(std::function<void(std::span<const std::uint8_t>)> empfaenger) override {
        innen_->beim_empfang(std::move(empfaenger));
    }
    Pfadart art() const override { return innen_->art(); }
    void schliessen() override;

    // From now on every datagram in this direction is lost (a path that died).
    void trennen() { getrennt_ = true; }

  private:
    void weitergeben(std::vector<std::uint8_t> d);
    void verzoegert_senden();

    std::shared_ptr<Pfad> innen_;
    Stoerung stoerung_;
    std::atomic<bool> getrennt_{false};
    std::mutex mx_;
    std::mt19937_64 zufall_;
    std::optional<std::vector<std::uint8_t>> zurueck_;
    // With a delay: datagrams in order of their due time (the delay is the same for all).
    std::condition_variable faellig_cv_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<std::uint8_t>>>
        unterwegs_;
    bool zu_ = false;
    std::thread bote_;
};

}  // namespace tandolin::netz::detail
