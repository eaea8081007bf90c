/*
 * Builds, seals and opens the offers and answers that two endpoints exchange through the
 * directory, and filters out what arrives again. A message is a fixed head followed by its
 * content, sealed as a whole to the receiver's key; Oeffner opens a value first and only then
 * parses it. Wiederholschutz judges offers by nonce and time stamp, WertFilter judges directory
 * values by id. Neither filter locks, so calls to one object from several threads must be
 * serialised by the caller.
 */
#include "dht/rendezvous.hpp"

#include <sodium.h>

#include <cstring>

namespace tandolin::netz::detail {
namespace {

// The kind lies inside the sealed part: an answer that opens under the same key is still refused
// as an offer, and the other way round.
constexpr std::uint8_t art_angebot = 0xA1;
constexpr std::uint8_t art_antwort = 0xA2;
constexpr std::size_t kopf = 1 + 16 + 8;   // kind, nonce, time stamp
constexpr std::size_t max_gemerkt = 4096;  // nonces remembered at once

// Unkeyed BLAKE2b over the context and then the data, cut to the 20 bytes of a directory key. Both
// endpoints must use the same context and order, or they would look in different places.
DhtSchluessel ableiten(std::string_view kontext, std::span<const std::uint8_t> daten) {
    DhtSchluessel s{};
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, s.size());
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(kontext.data()),
                              kontext.size());
    crypto_generichash_update(&st, daten.data(), daten.size());
    crypto_generichash_final(&st, s.data(), s.size());
    return s;
}

void kopf_schreiben(std::vector<std::uint8_t>& b, std::uint8_t art, const Nonce& n,
                    std::int64_t zeit) {
    b.push_back(art);
    b.insert(b.end(), n.begin(), n.end());
    // Highest byte first, as kopf_lesen expects: 1000 ends in the bytes 03 E8.
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(zeit >> (8 * i)));
}

// Does not check the length: the caller must have made sure of kopf bytes (25). The time is
// gathered unsigned so that shifting into the top bit is well defined.
void kopf_lesen(std::span<const std::uint8_t> b, Nonce& n, std::int64_t& zeit) {
    std::memcpy(n.data(), b.data() + 1, n.size());
    std::uint64_t z = 0;
    for (int i = 0; i < 8; ++i) z = (z << 8) | b[1 + 16 + i];
    zeit = static_cast<std::int64_t>(z);
}

std::optional<std::vector<std::uint8_t>> siegeln(const std::vector<std::uint8_t>& klar,
                                                 const Kennung& ziel) {
    // The limit applies to the sealed size, as it does in oeffnen. Sealing adds 48 bytes, so of
    // 16384 an offer keeps 16384 - 48 - 25 - 32 = 16279 for its description.
    if (klar.size() + crypto_box_SEALBYTES > max_wert) return std::nullopt;
    std::array<std::uint8_t, 32> x{};
    // An endpoint is known by its Ed25519 signing key, but a sealed box needs an X25519 key, so
    // the point is converted first.
    if (crypto_sign_ed25519_pk_to_curve25519(x.data(), ziel.data()) != 0) return std::nullopt;
    std::vector<std::uint8_t> zu(klar.size() + crypto_box_SEALBYTES);
    crypto_box_seal(zu.data(), klar.data(), klar.size(), x.data());
    return zu;
}

// Whether a peer's time stamp lies within `fenster` of `jetzt`, either way.
bool im_zeitfenster(std::int64_t zeit, std::int64_t jetzt, std::chrono::milliseconds fenster) {
    // The distance in unsigned arithmetic is exact for any two 64-bit values.
    const std::uint64_t abstand =
        zeit >= jetzt ? static_cast<std::uint64_t>(zeit) - static_cast<std::uint64_t>(jetzt)
                      : static_cast<std::uint64_t>(jetzt) - static_cast<std::uint64_t>(zeit);
    // Both edges belong to the window: with 960000 ms, a distance of 960000 passes and 960001 does
    // not.
    return abstand <= static_cast<std::uint64_t>(fenster.count());
}

}  // namespace

DhtSchluessel treffpunkt(const Kennung& k) {
    return ableiten("tandolin treffpunkt 1", k);
}

std::int64_t jetzt_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Nonce nonce_ziehen() {
    Nonce n;
    randombytes_buf(n.data(), n.size());
    return n;
}

std::uint64_t wert_id_ziehen() {
    // OpenDHT takes an id of 0 to mean that none was set, so a zero is drawn again.
    std::uint64_t id = 0;
    while (id == 0) randombytes_buf(&id, sizeof id);
    return id;
}

std::optional<std::vector<std::uint8_t>> versiegeln(const Angebot& a, const Kennung& ziel) {
    std::vector<std::uint8_t> klar;
    kopf_schreiben(klar, art_angebot, a.nonce, a.zeit_ms);
    klar.insert(klar.end(), a.absender.begin(), a.absender.end());
    // The description comes last and runs to the end, which is why no length is stored for it.
    klar.insert(klar.end(), a.beschreibung.begin(), a.beschreibung.end());
    return siegeln(klar, ziel);
}

std::optional<std::vector<std::uint8_t>> versiegeln(const Antwort& a, const Kennung& ziel) {
    std::vector<std::uint8_t> klar;
    kopf_schreiben(klar, art_antwort, a.nonce, a.zeit_ms);
    klar.insert(klar.end(), a.beschreibung.begin(), a.beschreibung.end());
    return siegeln(klar, ziel);
}

// Derives the same X25519 public key that siegeln computes from the endpoint's Ed25519 key;
// otherwise nothing sealed to it would open.
Oeffner::Oeffner(const Schluessel& geheim) {
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), geheim.data());
    // The key comes from our own seed, so its point is valid.
    [[maybe_unused]] const int ok =
        crypto_sign_ed25519_pk_to_curve25519(x_oeffentlich.data(), pk.data());
    crypto_sign_ed25519_sk_to_curve25519(x_geheim.data(), sk.data());
    sodium_memzero(sk.data(), sk.size());
}

Oeffner::~Oeffner() {
    sodium_memzero(x_geheim.data(), x_geheim.size());
}

std::optional<std::vector<std::uint8_t>> Oeffner::oeffnen(std::span<const std::uint8_t> w) const {
    // Length first: nothing larger than a message of ours is even tried.
    if (w.size() > max_wert || w.size() < crypto_box_SEALBYTES + kopf) return std::nullopt;
    // Cannot wrap: at least 48 + 25 bytes got this far, so the opened text holds a complete head.
    std::vector<std::uint8_t> klar(w.size() - crypto_box_SEALBYTES);
    // Failure is ordinary here: offers and answers share a meeting point, so values sealed to
    // someone else turn up too.
    if (crypto_box_seal_open(klar.data(), w.data(), w.size(), x_oeffentlich.data(),
                             x_geheim.data()) != 0)
        return std::nullopt;
    return klar;
}

std::optional<Angebot> angebot_lesen(std::span<const std::uint8_t> klar) {
    // The size is tested before the first byte is read, so an empty text is refused. An empty
    // description is accepted, at exactly 57 bytes.
    if (klar.size() < kopf + 32 || klar[0] != art_angebot) return std::nullopt;
    Angebot a;
    kopf_lesen(klar, a.nonce, a.zeit_ms);
    std::memcpy(a.absender.data(), klar.data() + kopf, 32);
    a.beschreibung.assign(klar.begin() + kopf + 32, klar.end());
    return a;
}

std::optional<Antwort> antwort_lesen(std::span<const std::uint8_t> klar) {
    if (klar.size() < kopf || klar[0] != art_antwort) return std::nullopt;
    Antwort a;
    kopf_lesen(klar, a.nonce, a.zeit_ms);
    a.beschreibung.assign(klar.begin() + kopf, klar.end());
    return a;
}

std::optional<Angebot> Oeffner::angebot(std::span<const std::uint8_t> w) const {
    auto klar = oeffnen(w);
    if (!klar) return std::nullopt;
    return angebot_lesen(*klar);
}

std::optional<Antwort> Oeffner::antwort(std::span<const std::uint8_t> w) const {
    auto klar = oeffnen(w);
    if (!klar) return std::nullopt;
    return antwort_lesen(*klar);
}

bool Wiederholschutz::annehmen(const Nonce& n, std::int64_t zeit, std::int64_t jetzt) {
    // Forgotten once its time stamp has left the window: a replay of it is then dropped for that.
    std::erase_if(gesehen_,
                  [&](const auto& e) { return !im_zeitfenster(e.second, jetzt, zeitfenster); });
    if (!im_zeitfenster(zeit, jetzt, zeitfenster)) return false;
    // When full, new offers are refused instead of old nonces being pushed out, since a forgotten
    // nonce could be replayed while its time stamp is still valid.
    if (gesehen_.size() >= max_gemerkt) return false;  // a flood: bounded memory first
    // A repeated nonce leaves the stored time stamp as it was and yields false.
    return gesehen_.emplace(n, zeit).second;
}

// The set answers whether an id is known, the queue keeps the order of arrival; both must hold the
// same ids. A repeat does not move an id back in the queue.
bool WertFilter::neu(std::uint64_t id) {
    if (!ids_.insert(id).second) return false;
    reihe_.push_back(id);
    // With a size of 2, the ids 1, 2, 3 push out 1, which would then count as new again.
    if (reihe_.size() > umfang_) {
        ids_.erase(reihe_.front());
        reihe_.pop_front();
    }
    return true;
}

}  // namespace tandolin::netz::detail
