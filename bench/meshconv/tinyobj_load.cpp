// tinyobj_load: the peer of the benchmark: parses an OBJ file with tinyobjloader and prints
// what it found and how long the parse took.
#include <tiny_obj_loader.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tinyobj_load <file.obj>\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, argv[1], nullptr, true);
  double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t faces = 0;
  for (const auto& s : shapes) faces += s.mesh.num_face_vertices.size();
  std::printf("tinyobjloader: %s, %zu vertices, %zu triangles, %.2f s\n", ok ? "ok" : "failed",
              attrib.vertices.size() / 3, faces, secs);
  return ok ? 0 : 1;
}
