// What the IES light object does with its profile and parameters, as plain code the host
// object calls: loading the profile (a relative path through the host's search, which looks
// beside the scene first; an absolute one as given, then through the search), the power
// taken from a newly loaded file, the file label of the rollup, the colour of a temperature
// and the light state the viewport shades with.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "plugins/lights/ies_profile.h"
#include "plugins/lights/ies_render.h"

// The rollup's label for the profile path: the last component (after "/" or "\"), cut at its
// first ".", at most 255 characters; "None" without a path.
std::string iesFileLabel(const char* path);

// The colour of a temperature (kelvin) scaled so that its largest component is 1.
void iesTemperatureColor(float kelvin, float out[3]);

// The host's search for a file a scene names (beside the scene file, as named, its bitmap
// paths), as one open: a descriptor of the regular file it found (the caller's to close) with
// *found set to its full name, or -1 with *why saying why it found none (either pointer may be
// null).
using IESFileOpener = std::function<int(const std::string& path, std::string* found, std::string* why)>;

// The light's profile with its loaded flag. Render threads read the profile through
// profile(); a load replaces it as a whole.
class IESLightProfile {
 public:
  // Nothing when a load was already attempted on a file that opened, or without a path.
  // Reads the file the host's search opens for the path (which looks beside the scene first,
  // then as named), or without a search the path as given, opened once and read through that
  // open (never waiting: a FIFO or a device is not read); a file that opened sets the loaded flag
  // and replaces the profile (a file that fails to parse leaves an empty profile, which renders
  // 1 cd/pi in every direction). With setPower, a successful load with positive total lumens
  // writes them to *power; otherwise *power keeps the user's value. Returns true when a file
  // opened; otherwise why none could be read goes to *why (when given and a load was tried). A
  // file that opened but failed to parse also puts the reader's reason in *why.
  bool load(const std::string& path, const IESFileOpener& open, bool setPower, float* power,
            std::string* why = nullptr);
  // The profile path changed: the next load reads the file again.
  void pathChanged() { loaded_ = false; }
  bool loaded() const { return loaded_; }
  std::shared_ptr<const IESProfile> profile() const { return slot_.get(); }

 private:
  bool loaded_ = false;
  IESProfileSlot slot_;
};

// The host's auxiliary-file enumeration for a profile path: nothing without a path; with the
// asset-accessor flag (0x4000) an accessor for the path is declared; with the missing-only
// flag (0x100) the name is recorded only when the host's search (or without one the path as
// given) opens no file for it; otherwise the path is recorded.
constexpr unsigned kIESEnumAccessorInterface = 0x4000;
constexpr unsigned kIESEnumMissingOnly = 0x100;
void iesEnumAuxFiles(const std::string& path, unsigned flags, const IESFileOpener& open,
                     const std::function<void(const std::string&)>& recordName,
                     const std::function<void(const std::string&)>& declareAccessor);

// The light state the host's viewport shades with: on, colour (normalised) and intensity.
struct IESLightState {
  int on = 0;
  float color[3] = {0, 0, 0};
  float intensity = 0.0f;
};
IESLightState iesLightState(const IESLightParams& params, float totalLumens, float masterScale,
                            float physicalScale);
