// Saves states first, first + 1, ... of a project in workingDirectory, one
// after the other, until it is killed; prints each state once it is saved.
// Usage: project_save_loop <workingDirectory> <first>
#include "savedstates.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: project_save_loop <workingDirectory> <first>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int k = std::atoi(argv[2]);; ++k) {
        morvex::test::Session s;
        morvex::test::savedstates::build(s, folder, k);
        const QString error = morvex::test::savedstates::save(s);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "state %d not saved: %s\n", k, qPrintable(error));
            return 1;
        }
        std::printf("saved %d\n", k);
        std::fflush(stdout);
    }
}
