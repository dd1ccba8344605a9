// Writes the settings file over and over until it is killed: every version of the file holds
// the same counter in all of its values, so a reader can tell a whole file from a torn one.
#include "app/settings/SettingsStore.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <config.xml>\n", argv[0]);
        return 2;
    }
    ostrel::TXMLStorage storage;
    storage.SetFileName(argv[1]);
    const std::string padding(2000, 'x');
    for (long counter = 1;; ++counter) {
        storage.BeginUpdate();
        for (int key = 0; key < 20; ++key)
            storage.WriteValue("Value" + std::to_string(key), std::to_string(counter) + ":" + padding);
        storage.EndUpdate();
        if (counter == 1) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
