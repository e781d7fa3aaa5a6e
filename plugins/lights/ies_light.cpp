#include "plugins/lights/ies_light.h"

#include <unistd.h>

#include <algorithm>

#include "base/file_way.h"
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

bool IESLightProfile::load(const std::string& path, const IESFileOpener& open, bool setPower, float* power,
                           std::string* why) {
  if (loaded_ || path.empty()) return false;
  // Only a regular file that may be read is a profile: a FIFO would wait for a writer and a
  // device would never end. The host's search looks beside the scene file before the current
  // folder: the current folder is the user's where the host runs from a command line, and the
  // scene must read the same profile from any. The file it opened is read through that open.
  std::string name, problem;
  const int fd = open ? open(path, &name, &problem) : openFileToRead(path, &problem);
  if (fd < 0) {
    if (why) *why = problem;
    return false;  // the profile stays as it was
  }
  if (name.empty()) name = path;
  auto fresh = std::make_shared<IESProfile>();
  ErrorMsg e = fresh->loadFromFile(fd, name.c_str());
  ::close(fd);
  loaded_ = true;
  const bool ok = !e.failed();
  // A file that is no profile (or no longer one) gives the reader's reason.
  if (!ok && why) *why = e.head->text;
  releaseErrorPtr(&e);
  slot_.set(std::move(fresh));
  // The user's power stays unless the file brought a positive flux.
  const float lumens = profile()->getTotalLumens();
  if (ok && setPower && power != nullptr && lumens > 0.0f) *power = lumens;
  return true;
}

void iesEnumAuxFiles(const std::string& path, unsigned flags, const IESFileOpener& open,
                     const std::function<void(const std::string&)>& recordName,
                     const std::function<void(const std::string&)>& declareAccessor) {
  if (path.empty()) return;
  if (flags & kIESEnumAccessorInterface) {
    if (declareAccessor) declareAccessor(path);
    return;
  }
  if (flags & kIESEnumMissingOnly) {
    const int fd = open ? open(path, nullptr, nullptr) : openFileToRead(path);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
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
