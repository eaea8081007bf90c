// The bodies of the two session commands: requesting help and helping.
#include <tandolin/code/code.hpp>
#include <tandolin/main/befehle.hpp>

namespace tandolin {

asio::awaitable<Ergebnis<std::string>> hilfe_holen(std::shared_ptr<const Umgebung> u) {
    // An earlier request is ended first: nothing of it reaches the page any more.
    hilferuf_beenden(*u->zustand);
    const Code code = code_ziehen();
    const Endpunktschluessel schluessel = schluessel_ableiten(code);
    auto bauen = endpunkt_bauen(schluessel, u->netz());
    auto endpunkt = co_await std::move(bauen);
    if (!endpunkt) co_return Fehler(endpunkt.fehler().nachricht());

    // Whether the endpoint comes online in time or not, the guest gets its code.
    auto warten = online_abwarten(*endpunkt, u->zeiten.online);
    co_await std::move(warten);

    auto ruf = gast_starten(*endpunkt, u->oberflaeche(), u->bildquelle(), u->eingabegeraet(),
                            u->laufzeit, u->zeiten);
    // A request stored meanwhile by a concurrent call is released, not ended.
    u->zustand->hilferuf.ablegen(std::move(ruf));
    co_return code_anzeigen(code);
}

asio::awaitable<Ergebnis<void>> helfen(std::shared_ptr<const Umgebung> u, std::string eingabe,
                                       std::string name) {
    auto verbinden = helfer_verbinden(eingabe, name, u->oberflaeche(), u->zeiten, u->netz());
    auto sitzung = co_await std::move(verbinden);
    if (!sitzung) co_return Fehler(sitzung.fehler().nachricht());
    // Replaces an earlier session without ending it.
    u->zustand->helfer_sitzung.ablegen(std::move(*sitzung));
    co_return Ergebnis<void>{};
}

}  // namespace tandolin
