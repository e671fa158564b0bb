// Independent STEP reader for the tests: OpenCASCADE reads the file and reports what it built.
//   read-step FILE  ->  "status=done roots=1 solids=1 shells=1 faces=6 volume=1000.000000 valid=1"
// Lengths come back in millimetres (OpenCASCADE's default unit), whatever unit the file names.
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Reader.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shape.hxx>

#include <cstdio>

static int count(const TopoDS_Shape& shape, TopAbs_ShapeEnum kind) {
    int n = 0;
    for (TopExp_Explorer e(shape, kind); e.More(); e.Next()) ++n;
    return n;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read-step FILE\n");
        return 2;
    }
    STEPControl_Reader reader;
    const IFSelect_ReturnStatus status = reader.ReadFile(argv[1]);
    if (status != IFSelect_RetDone) {
        std::printf("status=failed\n");
        return 1;
    }
    const int roots = reader.TransferRoots();
    const TopoDS_Shape shape = reader.OneShape();
    GProp_GProps props;
    BRepGProp::VolumeProperties(shape, props);
    const bool valid = BRepCheck_Analyzer(shape).IsValid();
    std::printf("status=done roots=%d solids=%d shells=%d faces=%d edges=%d vertices=%d volume=%.6f valid=%d\n", roots,
                count(shape, TopAbs_SOLID), count(shape, TopAbs_SHELL), count(shape, TopAbs_FACE),
                count(shape, TopAbs_EDGE), count(shape, TopAbs_VERTEX), props.Mass(), valid ? 1 : 0);
    return 0;
}
