#include "processgroupid/Detectors.h"

namespace processgroupid {

bool processgroupid_vemorJavaApps(ProcessGroupIdContext*) { return false; }
bool processgroupid_detectTibco(ProcessGroupIdContext*) { return false; }
bool processgroupid_detectColdFusion(ProcessGroupIdContext*) { return false; }

}  // namespace processgroupid
