/*
 * Holds the message templates and the literal pieces from which the OBJ, STL, 3MF, STEP and
 * Blender outputs are put together. Each {} is a slot for a value, so the number and order of
 * slots in a text must match the arguments of its caller. The 3MF and STEP pieces also depend on
 * one another: tags opened in one are closed in another, and entity numbers fixed in one are
 * referred to in another.
 */
#pragma once
// Fixed texts of the model writers: error messages and the names written into files.
// Copied mechanically from the reference texts; keep them byte for byte.
#include <string_view>

namespace plexa::export_text {

// The dot is part of the text, so the first slot takes the bare extension: "ply" reads '.ply', and
// a path without an extension reads '.'.
inline constexpr std::string_view unsupported_extension = "unsupported export extension '.{}' (supported: {})";
inline constexpr std::string_view supported_extensions = ".glb, .obj, .stl, .3mf, .step, .blend";
inline constexpr std::string_view scene_extension = "multi-node scene export requires .glb or .blend (got '.{}')";
inline constexpr std::string_view create_failed = "create {}: {}";
inline constexpr std::string_view empty_mesh_glb = "cannot export empty mesh to GLB";
inline constexpr std::string_view empty_scene_glb = "cannot export empty scene to GLB";
inline constexpr std::string_view no_non_empty_meshes = "scene had no non-empty meshes to export";
inline constexpr std::string_view gltf_version = "2.0";
inline constexpr std::string_view generator = "plexa-core 0.4";
inline constexpr std::string_view yup_key = "plexa_yup";
inline constexpr std::string_view mesh_name = "plexa_mesh";
// The leading # makes this a comment line in OBJ, which readers skip.
inline constexpr std::string_view obj_header = "# Exported by plexa-core 0.4";
inline constexpr std::string_view obj_vertex = "v {} {} {}";
// These 25 characters are shorter than the 80-byte header of a binary STL, so the rest needs
// padding. The text must not begin with "solid", which many readers take as the mark of the ASCII
// form.
inline constexpr std::string_view stl_header = "plexa-core 0.4 binary STL";

// 3MF package.
inline constexpr std::string_view empty_mesh_3mf = "cannot export empty mesh to 3MF";
inline constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Package readers look for this entry and the next by these exact names, brackets and underscore
// included.
inline constexpr std::string_view content_types_entry = "[Content_Types].xml";
inline constexpr std::string_view relationships_entry = "_rels/.rels";
// Must stay the same path as relationship_target, which only adds the leading slash; if the two
// differ, readers following the relationship don't find the model.
inline constexpr std::string_view model_entry = "3D/3dmodel.model";
inline constexpr std::string_view content_types_namespace = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view relationships_namespace = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view model_relationship_type = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
inline constexpr std::string_view core_namespace = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
// The Default elements assign content types by file extension, so "rels" and "model" have to match
// the endings of relationships_entry and model_entry.
inline constexpr std::string_view default_rels = "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
inline constexpr std::string_view default_model = "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>";
inline constexpr std::string_view types_end = "</Types>";
inline constexpr std::string_view relationship_target = "/3D/3dmodel.model";
inline constexpr std::string_view relationship_id = "rel0";
inline constexpr std::string_view relationships_end = "</Relationships>";
// Opens resources, object, mesh and vertices; vertices_end closes the last and opens triangles,
// and model_tail closes the rest. The object id 1 is what the build item in model_tail refers to,
// so both change together.
inline constexpr std::string_view model_head = "<resources><object id=\"1\" type=\"model\"><mesh><vertices>";
inline constexpr std::string_view vertex_element = "<vertex x=\"{}\" y=\"{}\" z=\"{}\"/>";
inline constexpr std::string_view vertices_end = "</vertices><triangles>";
// The slots are zero-based positions in the vertex list, so the order in which vertex elements
// were written decides what they mean.
inline constexpr std::string_view triangle_element = "<triangle v1=\"{}\" v2=\"{}\" v3=\"{}\"/>";
inline constexpr std::string_view model_tail = "</triangles></mesh></object></resources><build><item objectid=\"1\"/></build></model>";

// STEP file (AP214, faceted B-rep).
inline constexpr std::string_view empty_mesh_step = "cannot export empty mesh to STEP";
// Uses up entity numbers #1 to #8 and leaves the DATA section open for the entities that follow.
// The time stamp is a constant, so the header is the same in each run. #8 is the shape that
// step_definition links to the geometry.
inline constexpr std::string_view step_header =
    "ISO-10303-21;\n"
    "HEADER;\n"
    "FILE_DESCRIPTION(('Plexa Pure-Korv Faceted Manifold Solid (Planar Faces)'),'2;1');\n"
    "FILE_NAME('plexa_part.step','2026-12-03T00:00:00',('plexa'),('plexa-core 0.4'),'plexa-core','plexa','');\n"
    "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\n"
    "ENDSEC;\n"
    "DATA;\n"
    "#1=APPLICATION_CONTEXT('automotive design');\n"
    "#2=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#1);\n"
    "#3=PRODUCT_CONTEXT('',#1,'mechanical');\n"
    "#4=PRODUCT('plexa_part','plexa_part','',(#3));\n"
    "#5=PRODUCT_DEFINITION_FORMATION('','',#4);\n"
    "#6=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
    "#7=PRODUCT_DEFINITION('design','',#5,#6);\n"
    "#8=PRODUCT_DEFINITION_SHAPE('','',#7);\n";
// The slot takes the SI prefix as STEP writes it, .MILLI. for millimetres or $ for plain metres.
// Unlike the imperial form, this text has no line break at its end.
inline constexpr std::string_view step_metric_unit = "#9=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT({},.METRE.));";
// Defines the same #9 as the metric form, but also takes #14 to #16. The second slot is the unit's
// length in millimetres because #16 is the millimetre: an inch needs 25.4. Numbers given to later
// entities must therefore start above #16 here, and above #13 with the metric form.
inline constexpr std::string_view step_imperial_unit =
    "#9=(CONVERSION_BASED_UNIT('{}',#14)LENGTH_UNIT()NAMED_UNIT(#15));\n"
    "#14=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE({}),#16);\n"
    "#15=DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.);\n"
    "#16=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n";
// Relies on #9 from one of the two unit texts, and the tolerance in its slot is measured in that
// unit. #13 is the context that step_shape names.
inline constexpr std::string_view step_context =
    "#10=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));\n"
    "#11=(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT());\n"
    "#12=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE({}),#9,'distance_accuracy_value','');\n"
    "#13=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#12))GLOBAL_UNIT_ASSIGNED_CONTEXT((#9,#10,#11))REPRESENTATION_CONTEXT('Context3D','3D Context'));\n";
// The first slot here and in the templates below is the entity's own number, unique in the file.
// STEP reals need a decimal point, so a coordinate of one is written "1." or "1.0", not "1".
inline constexpr std::string_view step_point = "#{}=CARTESIAN_POINT('',({},{},{}));";
inline constexpr std::string_view step_vertex = "#{}=VERTEX_POINT('',#{});";
inline constexpr std::string_view step_direction = "#{}=DIRECTION('',({},{},{}));";
inline constexpr std::string_view step_vector = "#{}=VECTOR('',#{},1.0);";
inline constexpr std::string_view step_line = "#{}=LINE('',#{},#{});";
// After its own number come the start vertex, the end vertex and the line, so the line's direction
// has to run from the first vertex to the second.
inline constexpr std::string_view step_edge = "#{}=EDGE_CURVE('',#{},#{},#{},.T.);";
// The last slot is .T. or .F., whether the loop runs along the edge or against it. In a closed
// shell two neighbouring faces share one edge and pass it in opposite directions.
inline constexpr std::string_view step_oriented_edge = "#{}=ORIENTED_EDGE('',*,*,#{},{});";
inline constexpr std::string_view step_loop = "#{}=EDGE_LOOP('',({}));";
inline constexpr std::string_view step_bound = "#{}=FACE_OUTER_BOUND('',#{},.T.);";
// Slots after the number are the origin point, the axis (the plane's normal) and the reference
// direction, which must not be parallel to the axis.
inline constexpr std::string_view step_placement = "#{}=AXIS2_PLACEMENT_3D('',#{},#{},#{});";
inline constexpr std::string_view step_plane = "#{}=PLANE('',#{});";
inline constexpr std::string_view step_face = "#{}=ADVANCED_FACE('',(#{}),#{},.T.);";
// The slot holds the whole face list, with references separated by commas, such as "#40,#57".
inline constexpr std::string_view step_shell = "#{}=CLOSED_SHELL('',({}));";
inline constexpr std::string_view step_solid = "#{}=MANIFOLD_SOLID_BREP('plexa_solid',#{});";
inline constexpr std::string_view step_shape = "#{}=ADVANCED_BREP_SHAPE_REPRESENTATION('plexa_part',(#{}),#13);";
// Ties the finished shape to the product through #8 of step_header.
inline constexpr std::string_view step_definition = "#{}=SHAPE_DEFINITION_REPRESENTATION(#8,#{});";
// The first ENDSEC closes the DATA section that step_header opened.
inline constexpr std::string_view step_trailer = "ENDSEC;\nEND-ISO-10303-21;\n";

// Blender bridge.
inline constexpr std::string_view blender_default_program = "blender";
inline constexpr std::string_view blender_temp_name = "plexa_blend_bridge_{}_{}.glb";
// Run before the import: the alias numpy.bool (the builtin bool) where numpy no longer has it;
// nothing changes where numpy has it or where there is no numpy.
inline constexpr std::string_view blender_numpy_bool =
    "try:\n    import numpy\nexcept ImportError:\n    numpy = None\n"
    "if numpy is not None and \"bool\" not in vars(numpy):\n    numpy.bool = bool\n";
// The reset comes before the import, or objects of the start-up scene would be saved too. The two
// slots take literals already quoted by python_string_literal, so no quotes stand around them
// here.
inline constexpr std::string_view blender_python = "import bpy; bpy.ops.wm.read_factory_settings(use_empty=True); bpy.ops.import_scene.gltf(filepath={}); bpy.ops.wm.save_as_mainfile(filepath={})";
inline constexpr std::string_view blender_background = "--background";
inline constexpr std::string_view blender_factory_startup = "--factory-startup";
// Blender takes the argument right after this option as the expression.
inline constexpr std::string_view blender_python_expr = "--python-expr";
inline constexpr std::string_view blender_resolve_cwd = "resolve current dir: {}";
inline constexpr std::string_view blender_create_dir = "create output dir {}: {}";
inline constexpr std::string_view blender_write_temp = "write temp glb {}: {}";
inline constexpr std::string_view blender_not_found = "Blender executable not found for .blend export (tried: {}; {})";
inline constexpr std::string_view blender_install_hint = "install Blender or set BLENDER_BIN=/path/to/blender";
inline constexpr std::string_view blender_invoke_failed = "failed to invoke Blender bridge ({}): {}";
// The number shown is timeout_secs, even when a shorter wait was set through timeout.
inline constexpr std::string_view blender_timed_out = "Blender .blend export timed out after {}s ({})";
inline constexpr std::string_view blender_wait_failed = "failed waiting on Blender bridge ({}): {}";
inline constexpr std::string_view blender_read_failed = "failed to read Blender bridge output ({}): {}";
inline constexpr std::string_view blender_failed = "Blender .blend export failed ({}): {}";

} // namespace plexa::export_text
