/*
 * Helps tests to look at JPEG data from two sides: one function walks the marker segments byte by
 * byte without libjpeg, while two others encode and decode whole pictures with it. Pictures are
 * RGBA rows without padding, four bytes a pixel, also when only grey values are encoded. Noise
 * pictures made from a seed serve as repeatable input.
 */
#include "jpeg_lesen.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <jpeglib.h>

namespace tandolin::test {

std::optional<std::vector<Segment>> segmente_lesen(const std::vector<std::uint8_t>& d) {
    if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    std::vector<Segment> aus{{0xD8, {}}};
    std::size_t pos = 2;
    while (pos + 4 <= d.size()) {
        if (d[pos] != 0xFF) return std::nullopt;
        const std::uint8_t marke = d[pos + 1];
        // The big-endian length counts its own two bytes but not the marker: 00 04 means two data
        // bytes and a step of six.
        const std::size_t laenge = std::size_t{d[pos + 2]} << 8 | d[pos + 3];
        if (laenge < 2 || pos + 2 + laenge > d.size()) return std::nullopt;
        aus.push_back({marke, {d.begin() + pos + 4, d.begin() + pos + 2 + laenge}});
        pos += 2 + laenge;
        // The compressed data after the SOS header carries no length, so it is not walked; only
        // the EOI marker at the very end is checked.
        if (marke == 0xDA) {
            if (d.size() < pos + 2 || d[d.size() - 2] != 0xFF || d.back() != 0xD9)
                return std::nullopt;
            return aus;
        }
    }
    // The bytes ran out before any SOS segment.
    return std::nullopt;
}

namespace {
struct Fang {
    // Must stay the first member: error_exit receives a pointer to it and casts that back to Fang.
    jpeg_error_mgr basis;
    std::jmp_buf sprung;
};
}  // namespace

std::vector<std::uint8_t> einfach_kodieren(const Bild& bild, int qualitaet, bool grau) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr fehler{};
    cinfo.err = jpeg_std_error(&fehler);
    jpeg_create_compress(&cinfo);
    unsigned char* puffer = nullptr;
    unsigned long laenge = 0;
    jpeg_mem_dest(&cinfo, &puffer, &laenge);
    cinfo.image_width = bild.breite;
    cinfo.image_height = bild.hoehe;
    cinfo.in_color_space = grau ? JCS_GRAYSCALE : JCS_EXT_RGBA;
    cinfo.input_components = grau ? 1 : 4;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, qualitaet, TRUE);
    // jpeg_set_defaults picks reduced chroma resolution for colour pictures, so this has to come
    // after it.
    for (int i = 0; i < cinfo.num_components; ++i)
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> zeile(std::size_t{bild.breite} * 4);
    for (std::uint32_t y = 0; y < bild.hoehe; ++y) {
        const std::uint8_t* p = &bild.pixel[std::size_t{y} * bild.breite * 4];
        if (grau)
            for (std::uint32_t x = 0; x < bild.breite; ++x) zeile[x] = p[x * 4];
        else
            std::copy(p, p + std::size_t{bild.breite} * 4, zeile.begin());
        JSAMPROW z = zeile.data();
        jpeg_write_scanlines(&cinfo, &z, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_finish_compress has set puffer and laenge. libjpeg allocated the buffer because puffer
    // started as null, and the caller has to free it.
    std::vector<std::uint8_t> aus(puffer, puffer + laenge);
    std::free(puffer);
    return aus;
}

std::optional<Bild> dekodieren(const std::vector<std::uint8_t>& jpeg) {
    jpeg_decompress_struct cinfo{};
    Fang fang{};
    cinfo.err = jpeg_std_error(&fang.basis);
    // libjpeg does not expect this handler to return, and the default one exits the process; the
    // jump turns a fatal error into nullopt.
    fang.basis.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<Fang*>(c->err)->sprung, 1);
    };
    fang.basis.output_message = [](j_common_ptr) {};
    Bild* bild = new Bild;  // no destructor may be skipped by the longjmp
    if (setjmp(fang.sprung)) {
        jpeg_destroy_decompress(&cinfo);
        delete bild;
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header sets a default here and jpeg_start_decompress acts on the value, so the
    // choice must fall between the two.
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    bild->breite = cinfo.output_width;
    bild->hoehe = cinfo.output_height;
    bild->pixel.resize(std::size_t{bild->breite} * bild->hoehe * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW zeile = bild->pixel.data() + std::size_t{cinfo.output_scanline} * bild->breite * 4;
        jpeg_read_scanlines(&cinfo, &zeile, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    Bild aus = std::move(*bild);
    delete bild;
    return aus;
}

Bild zufallsbild(std::uint32_t breite, std::uint32_t hoehe, std::uint32_t saat) {
    std::mt19937 zufall(saat);
    Bild b{breite, hoehe, std::vector<std::uint8_t>(std::size_t{breite} * hoehe * 4)};
    // The C++ standard fixes the sequence of mt19937, so a seed gives the same picture everywhere.
    // The cast keeps the low eight bits; alpha is noise too.
    for (auto& p : b.pixel) p = static_cast<std::uint8_t>(zufall());
    return b;
}

}  // namespace tandolin::test
