#pragma once
// The application state: where the page's commands and the help sessions meet. Three
// independent slots, each behind its own mutex, each held only for one short step.

#include <tandolin/sitzung/sitzung.hpp>

#include <memory>
#include <mutex>
#include <utility>

namespace tandolin {

// A slot holds one value of a type whose default value is the empty one (a null pointer, a
// sender without a channel).
template <class T>
class Slot {
  public:
    // Empties the slot and hands over its content.
    T nehmen() {
        std::lock_guard lock(sperre_);
        return std::exchange(inhalt_, T{});
    }

    // A further reference; the slot stays as it is.
    T kopieren() const {
        std::lock_guard lock(sperre_);
        return inhalt_;
    }

    bool leer() const {
        std::lock_guard lock(sperre_);
        return !inhalt_;
    }

    // Puts in a new content; the old one is released while the slot is held.
    void ablegen(T neu) {
        std::lock_guard lock(sperre_);
        inhalt_ = std::move(neu);
    }

    // Takes the content and runs one follow-up step on it in the same critical section (ending
    // a taken request, sending a taken answer). The content is released before the unlock.
    template <class F>
    void nehmen_und(F&& schritt) {
        std::lock_guard lock(sperre_);
        T genommen = std::exchange(inhalt_, T{});
        std::forward<F>(schritt)(genommen);
    }

  private:
    mutable std::mutex sperre_;
    T inhalt_{};
};

struct Zustand {
    Slot<std::shared_ptr<Hilferuf>> hilferuf;
    Slot<std::shared_ptr<HelferSitzung>> helfer_sitzung;
    Slot<Antwortsender> antwort;  // the pending admission question's answer sender
};

}  // namespace tandolin
