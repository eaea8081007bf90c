#pragma once
// How a detached task ends. Every co_spawn that nobody awaits takes AufgabeEnde("name") as its
// completion handler, so no task ends unnoticed: cancellation is a normal end (traced with
// TANDOLIN_SPUR), any other exception is the program's own bug and written to the trace always.
// Nothing escapes into the runtime's thread, where it would end the program.

#include <tandolin/spur.hpp>

#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tandolin {

class AufgabeEnde {
  public:
    // `bei_ausnahme` hears of every exception the task ended with, cancellation included (a
    // command task answers the page with it).
    explicit AufgabeEnde(std::string name, std::function<void(std::string_view)> bei_ausnahme = {})
        : name_(std::move(name)), bei_ausnahme_(std::move(bei_ausnahme)) {}

    void operator()(std::exception_ptr ausnahme) const noexcept {
        if (!ausnahme) {
            spur("Aufgabe %s: beendet", name_.c_str());
            return;
        }
        bool abgebrochen = false;
        std::string grund = "unbekannte Ausnahme";
        try {
            std::rethrow_exception(ausnahme);
        } catch (const asio::system_error& e) {
            abgebrochen = e.code() == asio::error::operation_aborted;
            grund = e.what();
        } catch (const std::exception& e) {
            grund = e.what();
        } catch (...) {
        }
        if (abgebrochen) {
            spur("Aufgabe %s: abgebrochen", name_.c_str());
        } else {
            spur_fehler("Aufgabe %s: mit einer Ausnahme beendet: %s", name_.c_str(), grund.c_str());
        }
        if (!bei_ausnahme_) return;
        try {
            bei_ausnahme_(grund);
        } catch (...) {
            spur_fehler("Aufgabe %s: die Meldung ihres Endes warf", name_.c_str());
        }
    }

    // A task with a result nobody awaits: the result is dropped, the end reported as above.
    template <class T>
    void operator()(std::exception_ptr ausnahme, T&&) const noexcept {
        (*this)(std::move(ausnahme));
    }

  private:
    std::string name_;
    std::function<void(std::string_view)> bei_ausnahme_;
};

}  // namespace tandolin
