// The JVMTI agent functions of the technology loader: a JVM that loads the
// loader as its native agent (at start or by attaching) gets the Java agent
// library "kestrovajava" loaded and each call passed on to the function of the
// same name there. The JVM calls them on its own threads, one at a time.
#pragma once

#include <cstdint>

// The JVM's types as JNI declares them; only passed through.
struct JavaVM_;
typedef JavaVM_ JavaVM;
typedef int jint;

#define KESTROVA_JVMTI_EXPORT extern "C" __attribute__((visibility("default")))

// Every failure of the loader answers 0 (JNI_OK): the JVM goes on without the agent.
KESTROVA_JVMTI_EXPORT jint Agent_OnLoad(JavaVM* vm, char* options, void* reserved);
KESTROVA_JVMTI_EXPORT jint Agent_OnAttach(JavaVM* vm, char* options, void* reserved);
KESTROVA_JVMTI_EXPORT void Agent_OnUnload(JavaVM* vm);
