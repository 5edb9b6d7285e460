#include "squeeze_steps.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace ostrel_squeeze {

const std::vector<double>& FineSteps() {
  static const std::vector<double> steps = [] {
    std::vector<double> list;
    for (int eighth = 4; eighth <= 32; ++eighth) list.push_back(eighth / 8.0);
    for (double mib : {5.0, 6.0, 8.0, 10.0, 12.0, 16.0}) list.push_back(mib);
    return list;
  }();
  return steps;
}

const std::vector<double>& CoarseSteps() {
  static const std::vector<double> steps = {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 6, 8, 12, 16};
  return steps;
}

const std::vector<double>& FullSteps() {
  static const std::vector<double> steps = [] {
    std::vector<double> list;
    for (int half = 1; half <= 32; ++half) list.push_back(half * 0.5);
    return list;
  }();
  return steps;
}

const std::vector<double>& ShortKnownSteps() {
  static const std::vector<double> steps = {0.5, 1, 1.5, 2, 3, 3.5, 4, 6, 8, 12, 16};
  return steps;
}

const std::vector<double>& ShortSampleSteps() {
  static const std::vector<double> steps = {1, 3, 8};
  return steps;
}

const std::vector<double>& HarnessShortSteps() {
  static const std::vector<double> steps = {0.5, 1, 2, 3, 4, 6, 8};
  return steps;
}

const std::vector<double>& RecoverySteps() {
  static const std::vector<double> steps = {0, 1, 2, 4};
  return steps;
}

std::string StepList(const std::vector<double>& steps) {
  std::string list;
  for (double mib : steps) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", mib);
    list += (list.empty() ? "" : ",") + std::string(text);
  }
  return list;
}

std::vector<double> ParseSteps(const std::string& text) {
  if (text == "full") return FullSteps();
  if (text == "short") return HarnessShortSteps();
  std::vector<double> steps;
  std::stringstream list(text);
  std::string step;
  while (std::getline(list, step, ',')) steps.push_back(std::atof(step.c_str()));
  return steps;
}

}  // namespace ostrel_squeeze
