// Starts the local test network, writes its settings where the program's transport reads them
// (TANDOLIN_NETZ=lokal with TANDOLIN_NETZ_DATEI), prints "bereit" and runs until stdin closes.
#include <tandolin/testnetz/testnetz.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: testnetz_datei FILE\n");
        return 2;
    }
    tandolin::testnetz::LokalesNetz netz;
    const auto e = netz.einstellungen();
    {
        std::ofstream datei(argv[1]);
        for (const auto& k : e.dht_knoten) datei << "dht=" << k << "\n";
        datei << "netz=" << e.dht_netz << "\n";
        for (const auto& r : e.relais) {
            datei << "turn=turn:" << r.benutzer << ":" << r.passwort << "@" << r.host << ":"
                  << r.port << "\n";
        }
    }
    std::cout << "bereit" << std::endl;
    for (std::string zeile; std::getline(std::cin, zeile);) {
    }
    return 0;
}
