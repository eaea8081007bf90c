#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tandolin {

// Encodes tiles as baseline JFIF images: 1 x 1 sampling, the standard quantisation tables at
// the IJG quality scaling, the standard Huffman tables. One compressor serves many tiles.
class JpegKachel {
  public:
    JpegKachel();
    ~JpegKachel();
    JpegKachel(const JpegKachel&) = delete;
    JpegKachel& operator=(const JpegKachel&) = delete;

    // The tile of `breite` x `hoehe` pixels at `pixel` (RGBA, `zeilenabstand` bytes from one
    // row to the next). Quality is clamped to 1..100. Empty on failure.
    std::vector<std::uint8_t> kodieren(const std::uint8_t* pixel, std::size_t zeilenabstand,
                                       std::uint32_t breite, std::uint32_t hoehe,
                                       std::uint8_t qualitaet, bool grau);

    // `anzahl` tiles of the same size, each from its top left pixel (rows `zeilenabstand`
    // bytes apart), appended to `aus` each as its own JPEG, byte for byte what `kodieren` gives
    // for it. They are compressed as one picture, the tiles one below the other, with a
    // restart marker after each, so that the compressor's set-up is paid once; the pieces
    // between the markers, each behind its own header, are the tiles' data.
    void kodieren_streifen(const std::uint8_t* const* kacheln, std::size_t zeilenabstand,
                           std::uint32_t breite, std::uint32_t hoehe, std::uint32_t anzahl,
                           std::uint8_t qualitaet, bool grau,
                           std::vector<std::vector<std::uint8_t>>& aus);

  private:
    struct Innen;
    std::unique_ptr<Innen> innen_;
};

}  // namespace tandolin
