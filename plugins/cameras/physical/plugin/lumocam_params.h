// Identities of the physical camera stored in scenes: class id, block id, parameter ids, chunk.
#pragma once

#include "platform/maxsdk/max_types.h"

// These values are written into scene files, so changing one stops existing scenes from matching
// this camera.
constexpr Class_ID LUMOCAM_CLASS_ID(0x405e3fee, 0x4f6513be);
constexpr short lumocam_params = 0;  // block id
// The chunk id Save writes and Load looks for; a scene lacking it is treated as the old layout.
constexpr USHORT LUMOCAM_VERSION_CHUNK = 0x300;

// The ids name parameters independently of their order in the block, where index 0 holds
// pb_targeted and index 39 holds pb_legacy_ISO.
enum LumoCamParamId : short {
  pb_film_width = 0,
  pb_focal_length = 1,
  pb_f_number = 2,
  pb_zoom_factor = 3,
  pb_distortion = 4,
  pb_target_distance = 5,
  pb_focus_distance = 6,
  pb_specify_focus = 7,
  pb_targeted = 8,
  pb_dof_display_thresh = 9,
  pb_exposure = 10,
  pb_vignetting = 11,
  pb_shutter_speed = 12,
  pb_type = 13,
  pb_shutter_angle = 14,
  pb_latency = 15,
  pb_ISO = 16,
  pb_shutter_offset = 17,
  pb_lens_shift = 18,
  pb_whiteBalance = 19,
  pb_use_blades = 20,
  pb_blades_number = 21,
  pb_blades_rotation = 22,
  pb_center_bias = 23,
  pb_anisotropy = 24,
  pb_use_dof = 25,
  pb_use_moblur = 26,
  pb_subdivs = 27,
  pb_distortion_type = 28,
  pb_lens_shift_auto = 29,
  pb_environment_near = 30,
  pb_environment_far = 31,
  pb_clip_on = 32,
  pb_clip_near = 33,
  pb_clip_far = 34,
  pb_horizon_on = 35,
  // Set by the post-load repair of scenes saved without the version chunk.
  pb_legacy_ISO = 36,
  pb_whiteBalance_preset = 37,
  pb_systemLightingUnits = 38,
  pb_vignetting_amount = 39,
};

// Rollups (map ids) and their dialogs.
enum { lumocam_map_basic = 0, lumocam_map_bokeh = 1, lumocam_map_sampling = 2, lumocam_map_misc = 3 };
