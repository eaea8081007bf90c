/*
 * Queues stream bytes in chunks that reserve at least 64 KiB and are filled up before the next one
 * starts. The receive queue copies bytes out and tracks how much of its front chunk is consumed,
 * while the send queue hands out pointers and labels each chunk with its stream offset. Appending
 * stays within the reserved capacity, so stored bytes keep their address.
 */
#include "quic/puffer.hpp"

#include <algorithm>
#include <cstring>

namespace tandolin::netz::detail {

void Empfangspuffer::anhaengen(const std::uint8_t* daten, std::size_t laenge) {
    while (laenge > 0) {
        if (stuecke_.empty() || stuecke_.back().size() == stuecke_.back().capacity()) {
            stuecke_.emplace_back().reserve(puffer_stueck);
        }
        auto& letztes = stuecke_.back();
        std::size_t n = std::min(laenge, letztes.capacity() - letztes.size());
        letztes.insert(letztes.end(), daten, daten + n);
        daten += n;
        laenge -= n;
        groesse_ += n;
    }
}

std::size_t Empfangspuffer::entnehmen(const std::vector<asio::mutable_buffer>& ziel) {
    std::size_t genommen = 0;
    for (const auto& b : ziel) {
        auto* z = static_cast<std::uint8_t*>(b.data());
        std::size_t platz = b.size();
        while (platz > 0 && !stuecke_.empty()) {
            auto& vorderes = stuecke_.front();
            std::size_t n = std::min(platz, vorderes.size() - vorne_);
            std::memcpy(z, vorderes.data() + vorne_, n);
            z += n;
            platz -= n;
            vorne_ += n;
            genommen += n;
            // A spent chunk goes only once it is also full, because anhaengen still adds to a
            // partly filled one and vorne_ must keep marking what was consumed of it.
            if (vorne_ == vorderes.size() && vorderes.size() == vorderes.capacity()) {
                stuecke_.pop_front();
                vorne_ = 0;
            } else if (vorne_ == vorderes.size()) {
                // Without this exit the loop would spin, since n stays 0 while platz is positive.
                break;  // the last, partly filled chunk is empty for now
            }
        }
    }
    groesse_ -= genommen;
    return genommen;
}

void Empfangspuffer::leeren() {
    stuecke_.clear();
    vorne_ = 0;
    groesse_ = 0;
}

void Sendepuffer::anhaengen(const std::vector<asio::const_buffer>& quelle, std::size_t laenge) {
    for (const auto& b : quelle) {
        auto* q = static_cast<const std::uint8_t*>(b.data());
        // Caps all buffers together: with laenge 10 and two buffers of 8 bytes, 8 come from the
        // first and 2 from the second.
        std::size_t rest = std::min(b.size(), laenge);
        laenge -= rest;
        while (rest > 0) {
            if (stuecke_.empty() ||
                stuecke_.back().daten.size() == stuecke_.back().daten.capacity()) {
                stuecke_.push_back({ende_, {}});
                stuecke_.back().daten.reserve(puffer_stueck);
            }
            auto& d = stuecke_.back().daten;
            std::size_t n = std::min(rest, d.capacity() - d.size());
            d.insert(d.end(), q, q + n);
            q += n;
            rest -= n;
            ende_ += n;
        }
        if (laenge == 0) break;
    }
}

std::size_t Sendepuffer::ab(std::uint64_t ab, ngtcp2_vec* vecs, std::size_t max) const {
    std::size_t n = 0;
    for (const auto& s : stuecke_) {
        if (n == max) break;
        std::uint64_t s_ende = s.anfang + s.daten.size();
        if (s_ende <= ab) continue;
        // With chunks starting at 0 and 65536 and ab = 70000, the first is skipped and the second
        // starts 4464 bytes in.
        std::size_t versatz = ab > s.anfang ? static_cast<std::size_t>(ab - s.anfang) : 0;
        vecs[n].base = const_cast<std::uint8_t*>(s.daten.data()) + versatz;
        vecs[n].len = s.daten.size() - versatz;
        ++n;
    }
    return n;
}

void Sendepuffer::freigeben_bis(std::uint64_t bis) {
    while (!stuecke_.empty()) {
        const auto& s = stuecke_.front();
        bool voll = s.daten.size() == s.daten.capacity();
        if (s.anfang + s.daten.size() > bis || !voll) break;
        stuecke_.pop_front();
    }
}

void Sendepuffer::leeren() {
    // ende_ stays as it is, so later bytes continue the stream's offsets.
    stuecke_.clear();
}

}  // namespace tandolin::netz::detail
