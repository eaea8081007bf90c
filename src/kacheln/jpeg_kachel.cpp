#include "jpeg_kachel.hpp"

#include <tandolin/pruefen.hpp>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "grau.hpp"

namespace tandolin {

namespace {

struct Fehlerfang {
    jpeg_error_mgr basis;
    std::jmp_buf sprung;
};

[[noreturn]] void fehler_ausgang(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Fehlerfang*>(cinfo->err)->sprung, 1);
}

void still(j_common_ptr) {}

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Cuts the compressor's output of `anzahl` tiles one below the other (one tile or a strip)
// into one JPEG per tile. The compressor writes the quantisation tables before the frame
// header; the tiles carry the frame header first. So each tile gets the header with SOF0
// moved in front of the tables, the tile's own size in SOF0 and no restart interval, then
// the data up to the next restart marker or EOI (a marker byte in the data is always followed
// by a zero byte) and EOI. False if the output does not have that form.
bool zerteilen(const std::uint8_t* d, std::size_t n, std::uint32_t breite, std::uint32_t hoehe,
               std::uint32_t anzahl, std::vector<std::vector<std::uint8_t>>& aus) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    struct Stueck {
        std::size_t von, bis;
    };
    Stueck app0{}, sof{};
    std::vector<Stueck> andere;
    std::size_t pos = 2;
    for (;;) {
        if (pos + 4 > n || d[pos] != 0xFF) return false;
        const std::uint8_t marke = d[pos + 1];
        const std::size_t ende = pos + 2 + be16(d + pos + 2);
        if (ende > n) return false;
        if (marke == 0xE0) {
            app0 = {pos, ende};
        } else if (marke == 0xC0) {
            if (ende - pos < 9) return false;
            sof = {pos, ende};
        } else if (marke != 0xDD) {
            andere.push_back({pos, ende});
        }
        pos = ende;
        if (marke == 0xDA) break;
    }
    if (app0.bis == 0 || sof.bis == 0) return false;
    std::vector<std::uint8_t> kopf{0xFF, 0xD8};
    kopf.insert(kopf.end(), d + app0.von, d + app0.bis);
    const std::size_t sof_pos = kopf.size();
    kopf.insert(kopf.end(), d + sof.von, d + sof.bis);
    kopf[sof_pos + 5] = static_cast<std::uint8_t>(hoehe >> 8);
    kopf[sof_pos + 6] = static_cast<std::uint8_t>(hoehe);
    kopf[sof_pos + 7] = static_cast<std::uint8_t>(breite >> 8);
    kopf[sof_pos + 8] = static_cast<std::uint8_t>(breite);
    for (const Stueck& st : andere) kopf.insert(kopf.end(), d + st.von, d + st.bis);

    const std::size_t vorher = aus.size();
    std::size_t anfang = pos;
    for (;;) {
        const auto* ff = static_cast<const std::uint8_t*>(std::memchr(d + pos, 0xFF, n - pos));
        if (ff == nullptr || ff + 1 >= d + n) break;
        const std::size_t p = static_cast<std::size_t>(ff - d);
        const std::uint8_t marke = d[p + 1];
        pos = p + 2;
        if (marke == 0x00) continue;
        const bool neustart = marke >= 0xD0 && marke <= 0xD7;
        if (!neustart && marke != 0xD9) break;
        if (aus.size() - vorher == anzahl) break;
        std::vector<std::uint8_t>& kachel = aus.emplace_back();
        kachel.reserve(kopf.size() + (p - anfang) + 2);
        kachel.insert(kachel.end(), kopf.begin(), kopf.end());
        kachel.insert(kachel.end(), d + anfang, d + p);
        kachel.insert(kachel.end(), {0xFF, 0xD9});
        anfang = pos;
        if (marke == 0xD9) {
            if (aus.size() - vorher == anzahl) return true;
            break;
        }
    }
    aus.resize(vorher);
    return false;
}

}  // namespace

struct JpegKachel::Innen {
    jpeg_compress_struct cinfo{};
    Fehlerfang fehler{};
    jpeg_destination_mgr ziel{};
    std::vector<std::uint8_t> puffer = std::vector<std::uint8_t>(64 * 1024);
    std::size_t laenge = 0;
    bool voll = false;  // the buffer could not grow
    std::vector<std::uint8_t> grau;
    std::vector<JSAMPROW> zeilen;
    bool eingestellt = false;
    std::uint8_t qualitaet = 0;
    bool grau_modus = false;

    Innen() {
        cinfo.err = jpeg_std_error(&fehler.basis);
        fehler.basis.error_exit = fehler_ausgang;
        fehler.basis.output_message = still;
        ziel.init_destination = [](j_compress_ptr c) {
            auto* self = static_cast<Innen*>(c->client_data);
            c->dest->next_output_byte = self->puffer.data();
            c->dest->free_in_buffer = self->puffer.size();
        };
        ziel.empty_output_buffer = [](j_compress_ptr c) -> boolean {
            auto* self = static_cast<Innen*>(c->client_data);
            const std::size_t alt = self->puffer.size();
            try {
                self->puffer.resize(alt * 2);
            } catch (const std::bad_alloc&) {
                self->voll = true;
            }
            if (self->voll) fehler_ausgang(reinterpret_cast<j_common_ptr>(c));
            c->dest->next_output_byte = self->puffer.data() + alt;
            c->dest->free_in_buffer = alt;
            return TRUE;
        };
        ziel.term_destination = [](j_compress_ptr c) {
            auto* self = static_cast<Innen*>(c->client_data);
            self->laenge = self->puffer.size() - c->dest->free_in_buffer;
        };
    }

    // Creates the compressor; false if libjpeg fails.
    bool anlegen() {
        if (setjmp(fehler.sprung)) return false;
        jpeg_create_compress(&cinfo);
        cinfo.client_data = this;
        cinfo.dest = &ziel;
        return true;
    }

    ~Innen() { jpeg_destroy_compress(&cinfo); }

    void einstellen(std::uint8_t q, bool g) {
        cinfo.in_color_space = g ? JCS_GRAYSCALE : JCS_EXT_RGBA;
        cinfo.input_components = g ? 1 : 4;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, q, TRUE);
        for (int i = 0; i < cinfo.num_components; ++i) {
            cinfo.comp_info[i].h_samp_factor = 1;
            cinfo.comp_info[i].v_samp_factor = 1;
        }
        cinfo.write_JFIF_header = TRUE;
        cinfo.JFIF_major_version = 1;
        cinfo.JFIF_minor_version = 2;
        cinfo.density_unit = 0;
        cinfo.X_density = 1;
        cinfo.Y_density = 1;
        cinfo.write_Adobe_marker = FALSE;
        cinfo.optimize_coding = FALSE;
        cinfo.restart_interval = 0;
        cinfo.restart_in_rows = 0;
        cinfo.dct_method = JDCT_ISLOW;
        cinfo.raw_data_in = g ? TRUE : FALSE;
        eingestellt = true;
        qualitaet = q;
        grau_modus = g;
    }

    // Grey goes to the compressor as raw component data: `anzahl` tiles of b x h one below
    // the other, each padded to whole 8 x 8 blocks by repeating its last column and its last
    // row, as the compressor pads a picture whose colours it converts itself. This spares its
    // copying of the values one byte at a time.
    void grau_vorbereiten(const std::uint8_t* const* kacheln, std::size_t abstand, std::uint32_t b,
                          std::uint32_t h, std::uint32_t anzahl) {
        const std::size_t bb = (b + 7) / 8 * 8, hh = (h + 7) / 8 * 8;
        grau.resize(bb * hh * anzahl);
        for (std::uint32_t k = 0; k < anzahl; ++k) {
            std::uint8_t* z = grau.data() + k * hh * bb;
            grau_umwandeln(kacheln[k], abstand, b, h, z, bb);
            for (std::size_t y = 0; y < h; ++y)
                std::memset(z + y * bb + b, z[y * bb + b - 1], bb - b);
            for (std::size_t y = h; y < hh; ++y) std::memcpy(z + y * bb, z + (h - 1) * bb, bb);
        }
    }

    // One picture of `anzahl` tiles of b x h one below the other, from the tiles' top left
    // pixels (rows `abstand` bytes apart); with more than one, each tile's height is a multiple
    // of 8 or the tiles are grey. `neustart`: a restart marker after so many 8 x 8 blocks (0:
    // none). Grey is in `grau` already (grau_vorbereiten). Plain C control flow only between
    // setjmp and the last libjpeg call.
    bool roh_kodieren(const std::uint8_t* const* kacheln, std::size_t abstand, std::uint32_t b,
                      std::uint32_t h, std::uint32_t anzahl, std::uint8_t q, bool g,
                      unsigned neustart) {
        voll = false;
        const std::uint32_t hh = (h + 7) / 8 * 8;
        const std::uint32_t zeilenzahl = g ? hh * anzahl : h * anzahl;
        const std::size_t grauabstand = (b + 7) / 8 * 8;
        zeilen.resize(zeilenzahl);
        for (std::uint32_t y = 0; y < zeilenzahl; ++y)
            zeilen[y] = const_cast<JSAMPLE*>(g ? grau.data() + y * grauabstand
                                               : kacheln[y / h] + (y % h) * abstand);
        if (setjmp(fehler.sprung)) {
            jpeg_abort_compress(&cinfo);
            eingestellt = false;
            return false;
        }
        if (!eingestellt || q != qualitaet || g != grau_modus) einstellen(q, g);
        cinfo.restart_interval = neustart;
        cinfo.image_width = b;
        cinfo.image_height = anzahl == 1 ? h : hh * anzahl;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPARRAY ab = zeilen.data() + cinfo.next_scanline;
            if (g)
                jpeg_write_raw_data(&cinfo, &ab, 8);  // one row of blocks
            else
                jpeg_write_scanlines(&cinfo, ab, cinfo.image_height - cinfo.next_scanline);
        }
        jpeg_finish_compress(&cinfo);
        return true;
    }
};

JpegKachel::JpegKachel() : innen_(std::make_unique<Innen>()) {
    TANDOLIN_PRUEFEN(innen_->anlegen());  // fails only when out of memory at the start
}

JpegKachel::~JpegKachel() = default;

namespace {

std::uint8_t qualitaet_begrenzen(std::uint8_t q) {
    return q < 1 ? 1 : (q > 100 ? 100 : q);
}

bool kachelgroesse_gueltig(std::uint32_t breite, std::uint32_t hoehe) {
    return breite > 0 && hoehe > 0 && breite <= kachel_max_breite && hoehe <= kachel_max_hoehe;
}

}  // namespace

std::vector<std::uint8_t> JpegKachel::kodieren(const std::uint8_t* pixel, std::size_t abstand,
                                               std::uint32_t breite, std::uint32_t hoehe,
                                               std::uint8_t qualitaet, bool grau) {
    if (!kachelgroesse_gueltig(breite, hoehe)) return {};
    const std::uint8_t q = qualitaet_begrenzen(qualitaet);
    Innen& i = *innen_;
    if (grau) i.grau_vorbereiten(&pixel, abstand, breite, hoehe, 1);
    std::vector<std::vector<std::uint8_t>> aus;
    if (!i.roh_kodieren(&pixel, abstand, breite, hoehe, 1, q, grau, 0) ||
        !zerteilen(i.puffer.data(), i.laenge, breite, hoehe, 1, aus))
        return {};
    return std::move(aus.front());
}

void JpegKachel::kodieren_streifen(const std::uint8_t* const* kacheln, std::size_t abstand,
                                   std::uint32_t breite, std::uint32_t hoehe, std::uint32_t anzahl,
                                   std::uint8_t qualitaet, bool grau,
                                   std::vector<std::vector<std::uint8_t>>& aus) {
    // A tile whose height is not a multiple of 8 ends in a block filled from its last row; in
    // colour the compressor would fill it from the next tile of a strip instead, grey is
    // padded tile by tile here.
    if (anzahl > 1 && (grau || hoehe % 8 == 0) && kachelgroesse_gueltig(breite, hoehe)) {
        const std::uint8_t q = qualitaet_begrenzen(qualitaet);
        const std::uint32_t hh = (hoehe + 7) / 8 * 8;
        Innen& i = *innen_;
        if (grau) i.grau_vorbereiten(kacheln, abstand, breite, hoehe, anzahl);
        const unsigned bloecke = (breite + 7) / 8 * (hh / 8);
        if (i.roh_kodieren(kacheln, abstand, breite, hoehe, anzahl, q, grau, bloecke) &&
            zerteilen(i.puffer.data(), i.laenge, breite, hoehe, anzahl, aus))
            return;
    }
    for (std::uint32_t k = 0; k < anzahl; ++k)
        aus.push_back(kodieren(kacheln[k], abstand, breite, hoehe, qualitaet, grau));
}

}  // namespace tandolin
