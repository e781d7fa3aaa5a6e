#include "plugins/lights/ies_light.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_replace.h"
#include "plugins/cameras/colour/color_temperature.h"

std::string iesFileLabel(const char* path) {
  if (path == nullptr || path[0] == '\0') return "None";
  std::string name(path);
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > 255) name.resize(255);
  return name;
}

void iesTemperatureColor(float kelvin, float out[3]) {
  static const bool ready = (LUtils::initColorSpaces(), true);
  (void)ready;
  const LUtils::BlackBodyRgb c = LUtils::blackBodyColor(kelvin);
  const float m = std::max(c.r, std::max(c.g, c.b));
  out[0] = m > 0.0f ? c.r / m : 0.0f;
  out[1] = m > 0.0f ? c.g / m : 0.0f;
  out[2] = m > 0.0f ? c.b / m : 0.0f;
}

namespace {
// Why a profile cannot be read, or an empty text when it can: only a regular file (links
// followed) that may be read is a profile; a FIFO would wait for a writer and a device would
// never end.
std::string unreadable(const std::string& path) {
  const FileProblem problem = inputFileProblem(path.c_str());
  if (problem != kFileOk) return fileProblemText(problem);
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return std::string();
}
bool opens(const std::string& path) { return unreadable(path).empty(); }
}  // namespace

bool IESLightProfile::load(const std::string& path, const IESPathResolver& resolve, bool setPower,
                           float* power, std::string* why) {
  if (loaded_ || path.empty()) return false;
  std::string name = path;
  const std::string problem = unreadable(name);
  if (!problem.empty()) {
    name = resolve ? resolve(path) : std::string();
    if (name.empty() || !opens(name)) {
      if (why) *why = problem;
      return false;  // the profile stays as it was
    }
  }
  auto fresh = std::make_shared<IESProfile>();
  ErrorMsg e = fresh->load(name.c_str());
  loaded_ = true;
  const bool ok = !e.failed();
  releaseErrorPtr(&e);  // load errors are not shown
  slot_.set(std::move(fresh));
  // The user's power stays unless the file brought a positive flux.
  const float lumens = profile()->getTotalLumens();
  if (ok && setPower && power != nullptr && lumens > 0.0f) *power = lumens;
  return true;
}

void iesEnumAuxFiles(const std::string& path, unsigned flags, const IESPathResolver& resolve,
                     const std::function<void(const std::string&)>& recordName,
                     const std::function<void(const std::string&)>& declareAccessor) {
  if (path.empty()) return;
  if (flags & kIESEnumAccessorInterface) {
    if (declareAccessor) declareAccessor(path);
    return;
  }
  if (flags & kIESEnumMissingOnly) {
    if (opens(path)) return;
    const std::string found = resolve ? resolve(path) : std::string();
    if (!found.empty() && opens(found)) return;
  }
  if (recordName) recordName(path);
}

IESLightState iesLightState(const IESLightParams& params, float totalLumens, float masterScale,
                            float physicalScale) {
  IESLightState s;
  s.on = params.enabled;
  if (!s.on) return s;
  iesNormalizedColor(params.color, s.color);
  s.intensity = iesIntensityScale(params.power, totalLumens, masterScale, physicalScale);
  return s;
}
