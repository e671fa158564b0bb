#pragma once
// The cut of a part by the horizontal plane at height z: loops, enclosed area (holes subtract),
// perimeter and the extent of the cut. Segments are oriented so that outer boundaries of a
// closed outward mesh run counter-clockwise seen from above; loops are chained greedily.
#include <array>
#include <cstdint>
#include <string>

#include "plexa-core/mesh.hpp"

namespace plexa {

struct SectionReport {
    std::array<double, 2> xy_min{0, 0};
    std::array<double, 2> xy_max{0, 0};
    std::array<double, 2> size{0, 0};
    double z = 0.0;
    double area = 0.0;
    double perimeter = 0.0;
    std::uint64_t loops = 0;
};

SectionReport section_at_z(const Mesh& mesh, double z);

// "section(part, z=…): loops=… area=… perim=… xy=[…]..[…] size=[…]".
std::string format_section_report(const SectionReport& report);

} // namespace plexa
