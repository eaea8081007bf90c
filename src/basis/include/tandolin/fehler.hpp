#pragma once

#include <tandolin/pruefen.hpp>

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace tandolin {

// The error value of every operation that can fail: a message with an optional chain of causes.
// Only the outermost message is ever shown to a user or sent on.
class Fehler {
  public:
    explicit Fehler(std::string nachricht) : nachricht_(std::move(nachricht)) {}
    Fehler(std::string nachricht, Fehler ursache)
        : nachricht_(std::move(nachricht)),
          ursache_(std::make_shared<const Fehler>(std::move(ursache))) {}

    const std::string& nachricht() const { return nachricht_; }
    const Fehler* ursache() const { return ursache_.get(); }

    // The whole chain "outer: inner: ...", for debugging and test messages only.
    std::string kette() const {
        std::string text = nachricht_;
        for (const Fehler* f = ursache(); f != nullptr; f = f->ursache()) {
            text += ": ";
            text += f->nachricht_;
        }
        return text;
    }

  private:
    std::string nachricht_;
    std::shared_ptr<const Fehler> ursache_;
};

// A value or a Fehler (std::expected is not in this compiler's C++20).
template <class T>
class [[nodiscard]] Ergebnis {
  public:
    Ergebnis(T wert) : inhalt_(std::in_place_index<0>, std::move(wert)) {}
    Ergebnis(Fehler fehler) : inhalt_(std::in_place_index<1>, std::move(fehler)) {}

    bool ok() const { return inhalt_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& operator*() & {
        TANDOLIN_PRUEFEN(ok());
        return std::get<0>(inhalt_);
    }
    const T& operator*() const& {
        TANDOLIN_PRUEFEN(ok());
        return std::get<0>(inhalt_);
    }
    T&& operator*() && {
        TANDOLIN_PRUEFEN(ok());
        return std::get<0>(std::move(inhalt_));
    }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }

    const Fehler& fehler() const& {
        TANDOLIN_PRUEFEN(!ok());
        return std::get<1>(inhalt_);
    }
    Fehler&& fehler() && {
        TANDOLIN_PRUEFEN(!ok());
        return std::get<1>(std::move(inhalt_));
    }

  private:
    std::variant<T, Fehler> inhalt_;
};

template <>
class [[nodiscard]] Ergebnis<void> {
  public:
    Ergebnis() = default;
    Ergebnis(Fehler fehler) : fehler_(std::make_shared<Fehler>(std::move(fehler))) {}

    bool ok() const { return fehler_ == nullptr; }
    explicit operator bool() const { return ok(); }

    const Fehler& fehler() const {
        TANDOLIN_PRUEFEN(!ok());
        return *fehler_;
    }

  private:
    std::shared_ptr<Fehler> fehler_;
};

}  // namespace tandolin
