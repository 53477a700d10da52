// Saves settings.json in the given folder over and over until it is killed:
// the store tests end it at random moments of its saves.
#include <shell/services/store.hpp>

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    shell::Stores stores(argv[1], nullptr);
    auto store = stores.get("settings.json");
    if (!store)
        return 1;
    // Large enough that a kill often lands in the middle of writing it.
    std::string const filler(256 * 1024, 'x');
    for (long round = 0;; ++round) {
        (*store)->set("round", round);
        (*store)->set("filler", filler);
        if (!(*store)->save())
            return 1;
    }
}
