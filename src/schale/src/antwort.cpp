/*
 * Makes sure a command call is answered once: success and failure go through one flag shared by
 * all copies of an answer, and the sink runs on the thread that answers first.
 */
#include <tandolin/schale/schale.hpp>

#include <atomic>

namespace tandolin::schale {

struct Antwort::Kern {
    explicit Kern(Senke s) : senke(std::move(s)) {}
    Senke senke;
    std::atomic<bool> beantwortet{false};
};

Antwort::Antwort(Senke senke) : kern_(std::make_shared<Kern>(std::move(senke))) {}

void Antwort::erfolg(std::string json_text) const {
    // The exchange returns the old value, so of two racing threads just one sees false and reaches
    // the sink.
    if (!kern_->beantwortet.exchange(true)) kern_->senke(true, std::move(json_text));
}

void Antwort::fehler(std::string text) const {
    if (!kern_->beantwortet.exchange(true)) kern_->senke(false, std::move(text));
}

std::string nicht_gefunden(std::string_view befehl) {
    std::string text = "Command ";
    text += befehl;
    text += " not found";
    return text;
}

}  // namespace tandolin::schale
