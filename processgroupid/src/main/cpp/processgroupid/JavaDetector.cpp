// Stand-ins until the Java, TIBCO BusinessWorks and ColdFusion detectors are
// built: they recognise nothing, so such processes fall through to the later
// detectors and, at the end, to their executable.
#include "processgroupid/Detectors.h"

namespace processgroupid {

bool processgroupid_vemorJavaApps(ProcessGroupIdContext*) { return false; }
bool processgroupid_detectTibco(ProcessGroupIdContext*) { return false; }
bool processgroupid_detectColdFusion(ProcessGroupIdContext*) { return false; }

}  // namespace processgroupid
