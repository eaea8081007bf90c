// Portable BLAKE3: one compression function over 32-bit words, chunks of 1 KiB in blocks of
// 64 bytes, and a stack of chaining values that merges complete subtrees as chunks finish.

#include <tandolin/code/blake3.hpp>
#include <tandolin/pruefen.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tandolin {

namespace {

// Input is cut into chunks, each finished chunk becomes a chaining value on stapel_, and ausgeben
// folds the open chunk with the values waiting there into the root. Plain, keyed and derived
// hashing share this path and differ only in the words of schluessel_ and the mode bits of
// flaggen_. The last chunk stays open until more bytes arrive, because the root compression needs
// its own flag. Output is computed on copies, so a hasher can be read and then fed further.
constexpr std::array<std::uint32_t, 8> iv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// One bit each, as they are ORed into a single word: a plain hash of one short block is start, end
// and root at once, 1 | 2 | 8 = 11.
constexpr std::uint32_t stueck_anfang = 1 << 0;
constexpr std::uint32_t stueck_ende = 1 << 1;
constexpr std::uint32_t elternknoten = 1 << 2;
constexpr std::uint32_t wurzel = 1 << 3;
// The mode bits sit in flaggen_ and so enter each compression of that hasher, parents included.
constexpr std::uint32_t mit_schluessel_flagge = 1 << 4;
constexpr std::uint32_t kontext_flagge = 1 << 5;
constexpr std::uint32_t material_flagge = 1 << 6;

using Block = std::array<std::uint32_t, 16>;

// The message word order of each of the seven rounds: the permutation applied round after round,
// worked out once at compile time instead of moving the words between rounds.
constexpr std::array<std::array<std::uint8_t, 16>, 7> reihenfolge = [] {
    constexpr std::array<std::uint8_t, 16> permutation = {2, 6,  3,  10, 7, 0,  4,  13,
                                                          1, 11, 12, 5,  9, 14, 15, 8};
    std::array<std::array<std::uint8_t, 16>, 7> r{};
    for (std::uint8_t i = 0; i < 16; ++i) r[0][i] = i;
    // Each row permutes the row before it: r[1][0] is 2, and r[2][0] is r[1][2], which is 3.
    for (std::size_t runde = 1; runde < 7; ++runde)
        for (std::size_t i = 0; i < 16; ++i) r[runde][i] = r[runde - 1][permutation[i]];
    return r;
}();

// n must lie between 1 and 31; 0 would shift by the full word width, which is undefined.
inline std::uint32_t rotr(std::uint32_t w, int n) {
    return (w >> n) | (w << (32 - n));
}

inline void g(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
              std::uint32_t x, std::uint32_t y) {
    a = a + b + x;
    d = rotr(d ^ a, 16);
    c = c + d;
    b = rotr(b ^ c, 12);
    a = a + b + y;
    d = rotr(d ^ a, 8);
    c = c + d;
    b = rotr(b ^ c, 7);
}

// The word indices are compile-time constants here, so each round compiles to straight code.
template <std::size_t runde>
inline void runde_ausfuehren(std::uint32_t* s, const Block& m) {
    constexpr auto& r = reihenfolge[runde];
    // The first four calls mix the columns of the 4x4 state, the next four its diagonals. Within a
    // group no state word is shared, but the diagonals need the finished columns.
    g(s[0], s[4], s[8], s[12], m[r[0]], m[r[1]]);
    g(s[1], s[5], s[9], s[13], m[r[2]], m[r[3]]);
    g(s[2], s[6], s[10], s[14], m[r[4]], m[r[5]]);
    g(s[3], s[7], s[11], s[15], m[r[6]], m[r[7]]);
    g(s[0], s[5], s[10], s[15], m[r[8]], m[r[9]]);
    g(s[1], s[6], s[11], s[12], m[r[10]], m[r[11]]);
    g(s[2], s[7], s[8], s[13], m[r[12]], m[r[13]]);
    g(s[3], s[4], s[9], s[14], m[r[14]], m[r[15]]);
}

// The full 16-word result; the first eight words are the chaining value.
Block komprimieren(const std::array<std::uint32_t, 8>& cv, const Block& m, std::uint32_t laenge,
                   std::uint64_t zaehler, std::uint32_t flaggen) {
    std::uint32_t s[16];
    std::copy(cv.begin(), cv.end(), s);
    std::copy_n(iv.begin(), 4, s + 8);
    // The counter is split low word first: chunk 2^32 gives s[12] = 0 and s[13] = 1.
    s[12] = static_cast<std::uint32_t>(zaehler);
    s[13] = static_cast<std::uint32_t>(zaehler >> 32);
    s[14] = laenge;
    s[15] = flaggen;
    // The fold over the comma operator runs the rounds strictly in order.
    [&]<std::size_t... runde>(std::index_sequence<runde...>) {
        (runde_ausfuehren<runde>(s, m), ...);
    }
    (std::make_index_sequence<reihenfolge.size()>{});
    Block aus;
    for (std::size_t i = 0; i < 8; ++i) {
        aus[i] = s[i] ^ s[i + 8];
        // This half matters only for root output; cv_von drops it.
        aus[i + 8] = s[i + 8] ^ cv[i];
    }
    return aus;
}

// Little-endian by shifts, so neither the host's byte order nor the alignment of p matters: 01 02
// 00 00 reads as 513.
inline std::uint32_t wort_lesen(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline void wort_schreiben(std::uint32_t w, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}

Block block_lesen(const std::uint8_t* p) {
    Block m;
    for (std::size_t i = 0; i < 16; ++i) m[i] = wort_lesen(p + 4 * i);
    return m;
}

std::array<std::uint32_t, 8> cv_von(const Block& b) {
    std::array<std::uint32_t, 8> cv;
    std::copy_n(b.begin(), 8, cv.begin());
    return cv;
}

}  // namespace

// A node whose compression is still open: the chaining value for its parent, or, at the root,
// as many output blocks as asked for.
struct Blake3::Ausgang {
    Worte cv;
    Block block;
    // Bytes of the block in use: 64 for a parent, fewer for a short last block, 0 for empty input.
    std::uint32_t laenge;
    std::uint64_t zaehler;
    std::uint32_t flaggen;

    Worte verkettung() const { return cv_von(komprimieren(cv, block, laenge, zaehler, flaggen)); }

    void wurzel_ausgeben(std::span<std::uint8_t> ausgabe) const {
        std::uint64_t nummer = 0;
        std::uint8_t bytes[block_laenge];
        for (std::size_t pos = 0; pos < ausgabe.size(); pos += block_laenge, ++nummer) {
            // The output block number takes the place of zaehler, so every 64 bytes differ and a
            // shorter output is the beginning of a longer one.
            const Block w = komprimieren(cv, block, laenge, nummer, flaggen | wurzel);
            for (std::size_t i = 0; i < 16; ++i) wort_schreiben(w[i], bytes + 4 * i);
            // The last block may be cut: 100 bytes asked for take 64, then 36.
            std::memcpy(ausgabe.data() + pos, bytes, std::min(block_laenge, ausgabe.size() - pos));
        }
    }
};

Blake3::Blake3() : Blake3(iv, 0) {}

Blake3::Blake3(const Worte& schluessel, std::uint32_t flaggen)
    : schluessel_(schluessel), flaggen_(flaggen) {
    stueck_beginnen(0);
}

Blake3 Blake3::mit_schluessel(const Schluessel& schluessel) {
    Worte w;
    for (std::size_t i = 0; i < 8; ++i) w[i] = wort_lesen(schluessel.data() + 4 * i);
    return Blake3(w, mit_schluessel_flagge);
}

Blake3 Blake3::ableitung(std::string_view kontext) {
    // The context is hashed in its own mode first; its result becomes the key of the returned
    // hasher, which then takes the material.
    Blake3 k(iv, kontext_flagge);
    k.hinzufuegen(kontext);
    const Wert kontext_schluessel = k.ergebnis();
    Worte w;
    for (std::size_t i = 0; i < 8; ++i) w[i] = wort_lesen(kontext_schluessel.data() + 4 * i);
    return Blake3(w, material_flagge);
}

void Blake3::stueck_beginnen(std::uint64_t zaehler) {
    stueck_ = Stueck{};
    // Every chunk starts from the key words, not from the chunk before it; only the counter tells
    // equal chunks apart.
    stueck_.cv = schluessel_;
    stueck_.zaehler = zaehler;
}

// Takes at most what still fits into the current chunk. The last block of a chunk stays in the
// buffer, since only the chunk's end decides its flags.
void Blake3::stueck_fuellen(std::span<const std::uint8_t> daten) {
    TANDOLIN_PRUEFEN(stueck_.laenge() + daten.size() <= stueck_laenge);
    // Evaluated anew at each call, before bloecke is raised, so only the chunk's first block gets
    // the start flag.
    auto flaggen = [this] { return flaggen_ | (stueck_.bloecke == 0 ? stueck_anfang : 0u); };
    while (!daten.empty()) {
        if (stueck_.puffer_laenge == block_laenge) {
            stueck_.cv = cv_von(komprimieren(stueck_.cv, block_lesen(stueck_.puffer.data()),
                                             block_laenge, stueck_.zaehler, flaggen()));
            ++stueck_.bloecke;
            stueck_.puffer_laenge = 0;
        }
        // Whole blocks straight from the input, as long as more follows them.
        while (stueck_.puffer_laenge == 0 && daten.size() > block_laenge) {
            stueck_.cv = cv_von(komprimieren(stueck_.cv, block_lesen(daten.data()), block_laenge,
                                             stueck_.zaehler, flaggen()));
            ++stueck_.bloecke;
            daten = daten.subspan(block_laenge);
        }
        // With 10 bytes buffered and 100 given, 54 fill the block, the next pass compresses it,
        // and the remaining 46 are buffered.
        const std::size_t n = std::min(block_laenge - stueck_.puffer_laenge, daten.size());
        std::memcpy(stueck_.puffer.data() + stueck_.puffer_laenge, daten.data(), n);
        stueck_.puffer_laenge += n;
        daten = daten.subspan(n);
    }
}

Blake3::Ausgang Blake3::stueck_ausgang() const {
    // The copy is zero-filled because the buffer may still hold bytes of an earlier block beyond
    // puffer_laenge.
    std::array<std::uint8_t, block_laenge> block{};
    std::memcpy(block.data(), stueck_.puffer.data(), stueck_.puffer_laenge);
    return Ausgang{stueck_.cv, block_lesen(block.data()),
                   static_cast<std::uint32_t>(stueck_.puffer_laenge), stueck_.zaehler,
                   flaggen_ | (stueck_.bloecke == 0 ? stueck_anfang : 0u) | stueck_ende};
}

namespace {
Block eltern_block(const std::array<std::uint32_t, 8>& links,
                   const std::array<std::uint32_t, 8>& rechts) {
    Block b;
    std::copy(links.begin(), links.end(), b.begin());
    std::copy(rechts.begin(), rechts.end(), b.begin() + 8);
    return b;
}
}  // namespace

// Every trailing zero bit of the chunk count closes one complete subtree: merge it with the
// left neighbour waiting on the stack.
void Blake3::cv_einreihen(Worte cv, std::uint64_t stuecke_gesamt) {
    // The count must not be 0, or the loop would run below the stack's bottom. After chunk 3
    // (binary 11) nothing merges and two values wait; after chunk 4 (100) two merges leave one.
    while ((stuecke_gesamt & 1) == 0) {
        --stapel_hoehe_;
        // The stacked value is the older one and must go left; swapping the sides changes the
        // hash.
        const Ausgang eltern{schluessel_, eltern_block(stapel_[stapel_hoehe_], cv), block_laenge, 0,
                             flaggen_ | elternknoten};
        cv = eltern.verkettung();
        stuecke_gesamt >>= 1;
    }
    TANDOLIN_PRUEFEN(stapel_hoehe_ < max_tiefe);
    stapel_[stapel_hoehe_++] = cv;
}

void Blake3::hinzufuegen(std::span<const std::uint8_t> daten) {
    while (!daten.empty()) {
        // A full chunk is closed only when another byte follows: exactly 1024 bytes leave the
        // stack empty, and the chunk itself becomes the root.
        if (stueck_.laenge() == stueck_laenge) {
            // The number of finished chunks is also the index of the next one.
            const std::uint64_t gesamt = stueck_.zaehler + 1;
            cv_einreihen(stueck_ausgang().verkettung(), gesamt);
            stueck_beginnen(gesamt);
        }
        const std::size_t n = std::min(stueck_laenge - stueck_.laenge(), daten.size());
        stueck_fuellen(daten.first(n));
        daten = daten.subspan(n);
    }
}

void Blake3::hinzufuegen(std::string_view daten) {
    hinzufuegen(std::span(reinterpret_cast<const std::uint8_t*>(daten.data()), daten.size()));
}

void Blake3::ausgeben(std::span<std::uint8_t> ausgabe) const {
    Ausgang a = stueck_ausgang();
    // From the top of the stack down, smallest subtree first, each as the left side. For 3072
    // bytes the stack holds the parent of the first two chunks, and one step joins it with the
    // open third.
    for (std::size_t i = stapel_hoehe_; i > 0; --i) {
        a = Ausgang{schluessel_, eltern_block(stapel_[i - 1], a.verkettung()), block_laenge, 0,
                    flaggen_ | elternknoten};
    }
    a.wurzel_ausgeben(ausgabe);
}

Blake3::Wert Blake3::ergebnis() const {
    Wert w;
    ausgeben(w);
    return w;
}

Blake3::Wert Blake3::hash(std::span<const std::uint8_t> daten) {
    // With empty data nothing is added, and the result comes from a zero block of length 0.
    Blake3 h;
    h.hinzufuegen(daten);
    return h.ergebnis();
}

Blake3::Wert Blake3::ableiten(std::string_view kontext, std::span<const std::uint8_t> material) {
    Blake3 h = ableitung(kontext);
    h.hinzufuegen(material);
    return h.ergebnis();
}

}  // namespace tandolin
