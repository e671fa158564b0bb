// Independent 3MF reader for the tests: lib3mf opens the package in strict mode and reports the
// model's unit and its mesh objects.
//   read-3mf FILE  ->  "unit=millimeter objects=1 vertices=8 triangles=12 warnings=0 volume=1000.000000"
// followed by one "v x y z" line per vertex and one "t a b c" line per triangle of the first
// object (with --dump).
#include <Model/COM/NMR_DLLInterfaces.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace NMR;

static const char* unit_name(DWORD unit) {
    switch (unit) {
    case MODELUNIT_MICROMETER: return "micron";
    case MODELUNIT_MILLIMETER: return "millimeter";
    case MODELUNIT_CENTIMETER: return "centimeter";
    case MODELUNIT_INCH: return "inch";
    case MODELUNIT_FOOT: return "foot";
    case MODELUNIT_METER: return "meter";
    default: return "unknown";
    }
}

// Returns 2 when the file argument is missing and 1 when no reader is available or the file cannot
// be read. Those last two print a "status=" line on stdout in place of the summary.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: read-3mf FILE [--dump]\n");
        return 2;
    }
    const bool dump = argc > 2 && std::strcmp(argv[2], "--dump") == 0;
    PLib3MFModel* model = nullptr;
    PLib3MFModelReader* reader = nullptr;
    if (lib3mf_createmodel(&model) != LIB3MF_OK || lib3mf_model_queryreader(model, "3mf", &reader) != LIB3MF_OK) {
        std::printf("status=no-reader\n");
        return 1;
    }
    lib3mf_reader_setstrictmodeactive(reader, true);
    if (lib3mf_reader_readfromfileutf8(reader, argv[1]) != LIB3MF_OK) {
        std::printf("status=failed\n");
        return 1;
    }
    // The preset 99 matches no unit case, so unit_name gives "unknown" if the query leaves it
    // untouched.
    DWORD warnings = 0, unit = 99;
    lib3mf_reader_getwarningcount(reader, &warnings);
    lib3mf_model_getunit(model, &unit);

    PLib3MFModelResourceIterator* it = nullptr;
    lib3mf_model_getmeshobjects(model, &it);
    int objects = 0;
    DWORD vertices = 0, triangles = 0;
    double volume = 0;
    std::vector<MODELMESHVERTEX> v;
    std::vector<MODELMESHTRIANGLE> t;
    BOOL more = false;
    // Both conditions matter: an error ends the loop as well as running out of objects, and then
    // the totals cover what was seen so far.
    while (lib3mf_resourceiterator_movenext(it, &more) == LIB3MF_OK && more) {
        PLib3MFModelResource* res = nullptr;
        lib3mf_resourceiterator_getcurrent(it, &res);
        DWORD nv = 0, nt = 0;
        lib3mf_meshobject_getvertexcount(res, &nv);
        lib3mf_meshobject_gettrianglecount(res, &nt);
        // The post-increment counts every object but is zero only for the first, whose geometry
        // alone is kept. The vertex and triangle totals below cover all objects, while the volume
        // and the dump describe just this one.
        if (objects++ == 0) {
            v.resize(nv);
            t.resize(nt);
            if (nv) lib3mf_meshobject_getvertices(res, v.data(), nv, nullptr);
            if (nt) lib3mf_meshobject_gettriangleindices(res, t.data(), nt, nullptr);
        }
        vertices += nv;
        triangles += nt;
        // Each pass obtains a new resource handle, so it is released here and not with the
        // iterator at the end.
        lib3mf_release(res);
    }
    for (const auto& tri : t) {
        const float* a = v[tri.m_nIndices[0]].m_fPosition;
        const float* b = v[tri.m_nIndices[1]].m_fPosition;
        const float* c = v[tri.m_nIndices[2]].m_fPosition;
        // Adds the signed volume of the tetrahedron from the origin to the triangle, a·(b×c)/6.
        // For (1,0,0), (0,1,0), (0,0,1) that is 1/6. On a closed mesh with outward-facing
        // triangles the parts outside the body cancel, so the origin may lie anywhere. The
        // products are taken in double to limit rounding.
        volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
                   double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                   double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6.0;
    }
    std::printf("unit=%s objects=%d vertices=%u triangles=%u warnings=%u volume=%.6f\n", unit_name(unit), objects,
                unsigned(vertices), unsigned(triangles), unsigned(warnings), volume);
    if (dump) {
        for (const auto& p : v) std::printf("v %.6f %.6f %.6f\n", p.m_fPosition[0], p.m_fPosition[1], p.m_fPosition[2]);
        for (const auto& tri : t)
            std::printf("t %u %u %u\n", unsigned(tri.m_nIndices[0]), unsigned(tri.m_nIndices[1]), unsigned(tri.m_nIndices[2]));
    }
    lib3mf_release(it);
    lib3mf_release(reader);
    lib3mf_release(model);
    return 0;
}
