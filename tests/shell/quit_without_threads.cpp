// The end of quitting where no thread can be had (the test starts this under
// a limit of one thread for its user): the deadline that ends the process
// is set as the player sets it, and a worker that never ends holds the end
// of main, as one stuck on a share that stopped answering.
#include "platform/foundation/Ending.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

int main(int argc, char **argv)
{
    const int status = argc > 1 ? std::atoi(argv[1]) : 0;
    std::atexit(Ending::cancel);
    // No thread of this process's own may start, or the limit did not hold.
    try {
        std::thread([] {}).join();
        return 100;
    } catch (...) {
    }
    // Quitting began a while ago: the deadline is the workers' grace away.
    Ending::beginAt(std::chrono::steady_clock::now() - Ending::patience);
    Ending::endBy(status);
    for (;;)
        ::pause();
}
