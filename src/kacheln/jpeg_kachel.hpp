#pragma once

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

  private:
    struct Innen;
    std::unique_ptr<Innen> innen_;
};

}  // namespace tandolin
