// The child of the kill test: builds a document in a page store under the folder it is given,
// one change at a time (of the script it is named, or the main one), saying "begin N" before change
// N and "done N" once it is on disk, and then waits to be killed.
#include "StoreScript.h"

#include <QCoreApplication>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: folvane_store_child SESSIONS-FOLDER [SCRIPT]\n");
        return 2;
    }
    folvane::PageDocument document;
    document.attachStore(std::make_shared<folvane::PageStore>(QString::fromLocal8Bit(argv[1])));
    const auto& steps = folvane::test::ScriptNamed(argc == 3 ? argv[2] : "");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::printf("begin %zu\n", i + 1);
        std::fflush(stdout);
        steps[i](document);
        document.waitForStoredWrites();
        std::printf("done %zu\n", i + 1);
        std::fflush(stdout);
    }
    std::printf("end\n");
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
