"""Renders the comparison room with Blender's Cycles on the CPU, with the settings olvren-bench render is given.

    blender -b --python bench/cycles/room.py -- [--scene OBJ] [--size W H] [--spp N] [--bounces N] [--threads N]
                                                 [--eye X Y Z] [--target X Y Z] [--fov DEGREES] [--seed N] --out IMAGE

The scene is read from the same OBJ and MTL files olvren-bench loads (room.obj beside this script unless --scene
says otherwise): faces, material groups, Kd as a Lambertian colour and Ke as emitted radiance. The renderer's
world is left-handed (x right, y up, z forward); Blender's is right-handed, so x is mirrored on the way in, which
makes both cameras see the same picture. Settings that change what is estimated are held to a plain path tracer:
box pixel filter one pixel wide, no denoising, no adaptive sampling, no clamping, no light threshold, no glossy
blur, the same bounce limit for every kind of bounce. The time printed is that of the render call alone.
"""
import math
import os
import sys
import time

import bpy
from mathutils import Matrix, Vector

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_args(argv):
    words = argv[argv.index("--") + 1:] if "--" in argv else []
    o = {"scene": os.path.join(HERE, "room.obj"), "size": (512, 512), "spp": 64, "bounces": 5, "threads": 0,
         "eye": (0.0, 3.0, -2.9), "target": (0.0, 3.0, 3.0), "fov": 65.0, "seed": 1234, "out": None}
    i = 0
    while i < len(words):
        w = words[i]
        if w == "--scene":
            o["scene"] = words[i + 1]
            i += 2
        elif w == "--size":
            o["size"] = (int(words[i + 1]), int(words[i + 2]))
            i += 3
        elif w in ("--spp", "--bounces", "--threads", "--seed"):
            o[w[2:]] = int(words[i + 1])
            i += 2
        elif w == "--fov":
            o["fov"] = float(words[i + 1])
            i += 2
        elif w in ("--eye", "--target"):
            o[w[2:]] = tuple(float(v) for v in words[i + 1:i + 4])
            i += 4
        elif w == "--out":
            o["out"] = words[i + 1]
            i += 2
        else:
            sys.exit("room.py: unknown option " + w)
    if not o["out"]:
        sys.exit("room.py: --out IMAGE is needed")
    return o


def mirror(p):
    return (-p[0], p[1], p[2])


def read_mtl(path):
    materials, current = {}, None
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "newmtl":
                current = materials.setdefault(w[1], {"Kd": (0.6, 0.6, 0.6), "Ke": (0.0, 0.0, 0.0)})
            elif current is not None and w[0] in ("Kd", "Ke"):
                current[w[0]] = tuple(float(v) for v in w[1:4])
    return materials


def read_obj(path):
    """Objects as (name, material name, vertices, faces), vertices of the whole file shared by index."""
    vertices, objects, materials = [], [], {}
    name, material = "object", None
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "v":
                vertices.append(mirror(tuple(float(v) for v in w[1:4])))
            elif w[0] == "mtllib":
                materials.update(read_mtl(os.path.join(os.path.dirname(path), w[1])))
            elif w[0] in ("o", "g"):
                name = w[1]
            elif w[0] == "usemtl":
                material = w[1]
            elif w[0] == "f":
                face = [int(v.split("/")[0]) for v in w[1:]]
                face = [k - 1 if k > 0 else len(vertices) + k for k in face]
                if not objects or objects[-1][0] != name or objects[-1][1] != material:
                    objects.append((name, material, []))
                objects[-1][2].append(face)
    return vertices, objects, materials


def make_material(name, props):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nodes, links = m.node_tree.nodes, m.node_tree.links
    nodes.clear()
    output = nodes.new("ShaderNodeOutputMaterial")
    ke = props["Ke"]
    if max(abs(c) for c in ke) >= 0.01:
        # An emitter that reflects nothing, as the importer makes of Kd 0 with Ke: radiance Ke from both sides.
        shader = nodes.new("ShaderNodeEmission")
        shader.inputs["Color"].default_value = (*ke, 1.0)
        shader.inputs["Strength"].default_value = 1.0
    else:
        shader = nodes.new("ShaderNodeBsdfDiffuse")
        shader.inputs["Color"].default_value = (*props["Kd"], 1.0)
        shader.inputs["Roughness"].default_value = 0.0
    links.new(shader.outputs[0], output.inputs["Surface"])
    return m


def build_scene(o):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    vertices, objects, mtl = read_obj(o["scene"])
    materials = {name: make_material(name, props) for name, props in mtl.items()}
    for name, material, faces in objects:
        used = sorted({k for face in faces for k in face})
        local = {k: i for i, k in enumerate(used)}
        mesh = bpy.data.meshes.new(name)
        mesh.from_pydata([vertices[k] for k in used], [], [[local[k] for k in face] for face in faces])
        mesh.update()
        if material in materials:
            mesh.materials.append(materials[material])
        scene.collection.objects.link(bpy.data.objects.new(name, mesh))

    world = bpy.data.worlds.new("black")
    world.use_nodes = True
    world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.0
    scene.world = world

    camera = bpy.data.cameras.new("camera")
    camera.sensor_fit = "VERTICAL"
    camera.angle_y = math.radians(o["fov"])
    camera.clip_start = 1e-3
    eye, target = Vector(mirror(o["eye"])), Vector(mirror(o["target"]))
    back = (eye - target).normalized()
    right = Vector((0.0, 1.0, 0.0)).cross(back).normalized()
    up = back.cross(right)
    rotation = Matrix((right, up, back)).transposed()
    node = bpy.data.objects.new("camera", camera)
    node.matrix_world = Matrix.Translation(eye) @ rotation.to_4x4()
    scene.collection.objects.link(node)
    scene.camera = node
    return scene


def set_if(owner, name, value):
    if hasattr(owner, name):
        setattr(owner, name, value)


def configure(scene, o):
    r = scene.render
    r.engine = "CYCLES"
    r.resolution_x, r.resolution_y = o["size"]
    r.resolution_percentage = 100
    r.threads_mode = "FIXED" if o["threads"] > 0 else "AUTO"
    if o["threads"] > 0:
        r.threads = o["threads"]
    r.use_persistent_data = False
    r.film_transparent = False
    c = scene.cycles
    c.device = "CPU"
    c.samples = o["spp"]
    c.use_adaptive_sampling = False
    c.use_denoising = False
    set_if(c, "use_preview_denoising", False)
    c.seed = o["seed"]
    c.use_animated_seed = False
    c.max_bounces = o["bounces"]
    c.diffuse_bounces = o["bounces"]
    c.glossy_bounces = o["bounces"]
    c.transmission_bounces = o["bounces"]
    c.volume_bounces = 0
    c.transparent_max_bounces = o["bounces"]
    c.sample_clamp_direct = 0.0
    c.sample_clamp_indirect = 0.0
    c.light_sampling_threshold = 0.0
    c.blur_glossy = 0.0
    set_if(c, "use_light_tree", False)
    set_if(c, "pixel_filter_type", "BOX")
    set_if(c, "filter_type", "BOX")
    c.filter_width = 1.0
    view = scene.view_settings
    view.view_transform = "Standard"
    view.look = "None"
    view.exposure = 0.0
    view.gamma = 1.0
    scene.display_settings.display_device = "sRGB"


def save(scene, path):
    settings = scene.render.image_settings
    ext = os.path.splitext(path)[1].lower()
    if ext == ".exr":
        settings.file_format, settings.color_depth, settings.exr_codec = "OPEN_EXR", "32", "ZIP"
    elif ext == ".hdr":
        settings.file_format = "HDR"
    else:
        settings.file_format, settings.color_depth = "PNG", "8"
    settings.color_mode = "RGB"
    bpy.data.images["Render Result"].save_render(os.path.abspath(path), scene=scene)


def main():
    o = parse_args(sys.argv)
    scene = build_scene(o)
    configure(scene, o)
    start = time.perf_counter()
    bpy.ops.render.render(write_still=False)
    seconds = time.perf_counter() - start
    save(scene, o["out"])
    w, h = o["size"]
    print("cycles: %d x %d, %d spp, %.3f s, %.3f Msamples/s, threads %d" %
          (w, h, o["spp"], seconds, w * h * o["spp"] / max(seconds, 1e-9) / 1e6, scene.render.threads), flush=True)


main()
