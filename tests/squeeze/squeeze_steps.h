// How much address space a squeeze leaves, in MiB, step by step: every list
// the suites, the one-process harness and the census's campaign walk.
#pragma once

#include <string>
#include <vector>

namespace ostrel_squeeze {

// Every 1/8 MiB from 0.5 to 4, then coarser. The faults lie below 4 MiB,
// where a graph builds but a frame's buffer does not come, and in one
// process that window can be narrower than 0.5 MiB: what the heap already
// holds moves it from run to run.
const std::vector<double>& FineSteps();

// Every 0.5 MiB to 4, then coarser: for a filter slow per frame.
const std::vector<double>& CoarseSteps();

// Every 0.5 MiB up to 16: the faults seen so far sit between 0.5 and 3.5 MiB
// left, and 16 MiB is past what one 640x360 graph takes to build. The
// campaign's and the harness's full form.
const std::vector<double>& FullSteps();

// The campaign's short form: every known case at these steps ...
const std::vector<double>& ShortKnownSteps();
// ... and the sample of the other cases at these (the harness's default).
const std::vector<double>& ShortSampleSteps();

// The harness's short form, every case at each step.
const std::vector<double>& HarnessShortSteps();

// A half recovering after a squeeze: none, then a little to a few MiB.
const std::vector<double>& RecoverySteps();

// "0.5,1,1.5", as --steps takes a list.
std::string StepList(const std::vector<double>& steps);

// The list --steps was given: "full" and "short" name the harness's forms,
// anything else is read as MiB,MiB,...
std::vector<double> ParseSteps(const std::string& text);

}  // namespace ostrel_squeeze
