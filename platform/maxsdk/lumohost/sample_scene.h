// The sample scene the project views and renders itself: a fur ball (an icosphere mesh of 320
// faces with a fur object of a loaded fur plug-in created on it), still or moving over the
// first frame.
#pragma once

#include <string>

#include "platform/maxsdk/interface.h"

class INode;
class IParamBlock2;

// Builds the fur ball in ip's scene. False with a message when the fur class is not loaded.
// hairsPerFace: hairs on each of the 320 faces (16 in the sample).
bool buildFurBallScene(Interface* ip, bool moving, std::string* error, int hairsPerFace = 16);
// The fur ball's fur parameters on a fur object's main block, the ball as its source. False
// with a message when the block lacks one of them.
bool setFurBallParams(IParamBlock2* pb, INode* ball, int hairsPerFace = 16, std::string* error = nullptr);

// Adds a physical camera (from a loaded lumophysicalcamera2009) looking at the fur ball, with
// depth of field through a six-bladed aperture, barrel distortion and vignetting. False with a
// message when the camera class is not loaded.
bool addPhysicalCamera(Interface* ip, std::string* error);
// Adds a dome camera (the lumodomecamera2009 plug-in must be loaded) close to the fur ball.
bool addDomeCamera(Interface* ip, std::string* error);
// Gives the fur ball's nodes G-buffer ids (ball 1, fur 2) and adds a multi-matte element (the
// chanmatte2009 plug-in must be loaded) with the ball in red and the fur in green.
bool addMatteElement(Interface* ip, std::string* error);
