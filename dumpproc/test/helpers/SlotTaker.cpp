// Takes instance slots as runs take them, in a process of its own:
//   SlotTaker STORAGE PERSON...   for each person one of its 3 slots and one
//                                 of the machine's 16 below the storage
//                                 directory, held until the program ends;
//                                 prints "<person> taken" or "<person>
//                                 refused <outcome>" a line each.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dumpproc/settings/InstanceSlots.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::vector<dumpproc::InstanceSlots> held;
    for (int index = 2; index < argc; ++index) {
        const uid_t person = static_cast<uid_t>(std::strtoul(argv[index], nullptr, 10));
        held.push_back(dumpproc::dumpproc_takeInstanceSlots(argv[1], person, 3, 16));
        if (held.back().outcome == dumpproc::SlotOutcome::TAKEN) {
            std::printf("%u taken\n", static_cast<unsigned>(person));
        } else {
            std::printf("%u refused %d\n", static_cast<unsigned>(person), static_cast<int>(held.back().outcome));
        }
    }
    return 0;
}
