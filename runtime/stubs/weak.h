// Placeholders for subsystems that are not written yet.
//
// Each placeholder is a weak definition that does nothing (or returns the
// neutral value its caller expects). The real definition, when a subsystem
// provides it, replaces the placeholder at link time; the subsystem then
// deletes its placeholders from this directory.
#pragma once

#define PQ_WEAK __attribute__((weak))
