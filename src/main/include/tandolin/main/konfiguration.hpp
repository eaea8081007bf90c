#pragma once
// The program's configuration, fixed at build time: identity, the one window, the page's
// security policy and the embedded assets.

#include <tandolin/fehler.hpp>
#include <tandolin/schale/schale.hpp>

#include <cstddef>
#include <string_view>

namespace tandolin {

inline constexpr std::string_view produktname = "Tandolin";
inline constexpr std::string_view programmversion = "0.1.3";
inline constexpr std::string_view programmkennung = "de.sonnigerwiesenhang.Tandolin";
inline constexpr std::string_view beschreibung =
    "Tandolin \xE2\x80\x93 jemandem am PC helfen, so einfach wie m\xC3\xB6glich";
inline constexpr std::string_view inhaltsrichtlinie =
    "default-src 'self' ipc:; img-src 'self' data: blob:; style-src 'self'; "
    "font-src 'self'; script-src 'self'";

// The stack of the short-lived thread that builds the configuration.
inline constexpr std::size_t konfigurationsstapel = 8u << 20;

Ergebnis<schale::Konfiguration> konfiguration_bauen(bool automation);

// The same on a thread of its own with an 8 MiB stack; an error also when that thread cannot be
// created.
Ergebnis<schale::Konfiguration> konfiguration_auf_eigenem_faden(bool automation);

}  // namespace tandolin
