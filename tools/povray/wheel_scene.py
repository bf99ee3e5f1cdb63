#!/usr/bin/env python3
"""Writes POV-Ray scenes of wheels lying on a roller conveyor, and their truth.

The station is darker than the wheel (black rollers, rails and floor, grey
rubber, bright alloy), as the teaching plug-in's background step needs: it
takes the wheel where the image is brighter than the station.

A station seen from above by a perspective camera pointing straight down
(image plane parallel to the conveyor, so every horizontal circle images as a
circle about the projection of its own centre): rollers across the frame, side
rails, a floor below, two area lights. Each wheel type (tyre, rim barrel and
lip, face of bar spokes or round windows, hub with bore and bolt holes, valve
on a stem standing in a window) is drawn at a teach pose and at several turned
poses, each a wheel's width or more off the optical axis, where the tyre's
equator, the rim lip and the hub face image about centres that part by several
pixels.

Writes OUT/<name>.pov per image, OUT/station.pov (the conveyor without a
wheel) and OUT/truth.json. Image coordinates are pixels with pixel (x, y) at
its centre, angles degrees counter-clockwise on screen from +x. Deterministic:
the seed alone decides every scene (Python's random.Random, Mersenne Twister).

    python3 tools/povray/wheel_scene.py --seed 2026 --types 5 --views 5 --out DIR
"""

import argparse
import json
import math
import os
import random

WIDTH, HEIGHT = 1280, 1024
CAMERA_HEIGHT = 2400.0  # mm above the rollers' tops (y = 0)
DIRECTION = 1.875  # direction length, the right vector being WIDTH / HEIGHT long
FOCAL_PX = WIDTH * DIRECTION / (WIDTH / HEIGHT)

# Heights above the rollers' tops where the wheel's parts lie, mm.
TYRE_EQUATOR = 100.0
TYRE_HALF_HEIGHT = 100.0
FACE_LOW, FACE_HIGH = 145.0, 155.0
HUB_TOP = 170.0  # the hub face; the valve cap's top is level with it
LIP_HEIGHT = 175.0
WELL_FLOOR = 20.0


def project(x, y, z):
    """Image position of world point (x, y, z) in mm: y up, the camera above the origin."""
    s = FOCAL_PX / (CAMERA_HEIGHT - y)
    return ((WIDTH - 1) / 2.0 + s * x, (HEIGHT - 1) / 2.0 - s * z)


def scale_at(y):
    return FOCAL_PX / (CAMERA_HEIGHT - y)


def station_text():
    rollers = []
    for k in range(-5, 6):
        z = 150.0 * k
        rollers.append(
            "cylinder { <-1100, -40, %.1f>, <1100, -40, %.1f>, 40 texture { T_Roller } }" % (z, z)
        )
        # Axle stubs in the rails' shade.
        rollers.append(
            "cylinder { <-1150, -40, %.1f>, <1150, -40, %.1f>, 12 texture { T_Dark } }" % (z, z)
        )
    return """#version 3.7;
global_settings { assumed_gamma 1.0 ambient_light rgb 1 }
camera {
  perspective
  location <0, %.1f, 0>
  direction <0, -%.4f, 0>
  up <0, 0, 1>
  right <%.6f, 0, 0>
}
background { rgb 0 }
light_source {
  <-700, 2900, 500> color rgb 0.62
  area_light <900, 0, 0>, <0, 0, 900>, 5, 5 adaptive 1 circular orient
  fade_distance 2600 fade_power 2
}
light_source {
  <650, 2700, -650> color rgb 0.45
  area_light <700, 0, 0>, <0, 0, 700>, 4, 4 adaptive 1 circular orient
  fade_distance 2600 fade_power 2
}
#declare T_Roller = texture {
  pigment { rgb 0.07 }
  finish { ambient 0.02 diffuse 0.6 specular 0.35 roughness 0.02 }
}
#declare T_Dark = texture { pigment { rgb 0.04 } finish { ambient 0.02 diffuse 0.6 } }
#declare T_Rail = texture {
  pigment { rgb 0.1 }
  finish { ambient 0.02 diffuse 0.7 specular 0.2 roughness 0.05 }
}
#declare T_Rubber = texture {
  pigment { rgb 0.2 }
  finish { ambient 0.03 diffuse 0.75 specular 0.08 roughness 0.08 }
}
#declare T_Alloy = texture {
  pigment { rgb 0.72 }
  finish { ambient 0.05 diffuse 0.6 specular 0.45 roughness 0.03 metallic brilliance 1.5 }
}
#declare T_Chrome = texture {
  pigment { rgb 0.85 }
  finish { ambient 0.06 diffuse 0.5 specular 0.8 roughness 0.01 metallic }
}
#declare T_Black = texture {
  pigment { rgb 0.05 }
  finish { ambient 0.02 diffuse 0.6 specular 0.3 roughness 0.03 }
}
#declare T_Well = texture { pigment { rgb 0.12 } finish { ambient 0.02 diffuse 0.7 } }
plane { y, -300 texture { pigment { rgb 0.05 } finish { ambient 0.02 diffuse 0.8 } } }
box { <-1300, -90, -900>, <-820, 10, 900> texture { T_Rail } }
box { <820, -90, -900>, <1300, 10, 900> texture { T_Rail } }
%s
""" % (
        CAMERA_HEIGHT,
        DIRECTION,
        WIDTH / HEIGHT,
        "\n".join(rollers),
    )


def draw_type(rng, index):
    """A wheel type: sizes in mm, angles in degrees about the wheel's own axis."""
    style = "bars" if index % 2 == 0 else "windows"
    spokes = [5, 6, 7, 5, 4, 8, 6][index % 7]
    t = {
        "index": index,
        "style": style,
        "spokes": spokes,
        "R": rng.uniform(265.0, 300.0),
        "firstSpokeDeg": rng.uniform(0.0, 360.0),
        "cap": "chrome" if index % 3 != 1 else "black",
    }
    R = t["R"]
    period = 360.0 / spokes
    if style == "bars":
        t["spokeHalfWidth"] = rng.uniform(0.055, 0.075) * R
        t["valveRadius"] = rng.uniform(0.46, 0.56) * R
    else:
        t["holeRadius"] = min(0.17 * R, 0.5 * R * math.sin(math.pi / spokes) - 0.035 * R)
        t["valveRadius"] = 0.5 * R
    # The valve stands in the window after spoke k, a little off the window's middle.
    k = rng.randrange(spokes)
    t["valveWithinDeg"] = 0.5 * period + (rng.uniform(-0.12, 0.12) * period if style == "bars" else 0.0)
    t["valveAngleDeg"] = (t["firstSpokeDeg"] + k * period + t["valveWithinDeg"]) % 360.0
    t["roiSpoke"] = k
    t["capRadius"] = rng.uniform(0.032, 0.04) * R
    return t


def wheel_text(t, x0, z0, turn):
    """The wheel at (x0, z0) turned by `turn` degrees (counter-clockwise on screen)."""
    R = t["R"]
    rim = 0.8 * R
    tr = 0.1 * R
    parts = []
    parts.append(
        "torus { %.3f, %.3f scale <1, %.5f, 1> translate <0, %.1f, 0> texture { T_Rubber } }"
        % (R - tr, tr, TYRE_HALF_HEIGHT / tr, TYRE_EQUATOR)
    )
    parts.append("torus { %.3f, 7 translate <0, %.1f, 0> texture { T_Alloy } }" % (rim, LIP_HEIGHT))
    parts.append(
        "difference { cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } "
        "cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } texture { T_Alloy } }"
        % (WELL_FLOOR, LIP_HEIGHT, rim, WELL_FLOOR - 5, LIP_HEIGHT + 5, rim - 6)
    )
    parts.append(
        "cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f texture { T_Well } }"
        % (WELL_FLOOR, WELL_FLOOR + 4, rim - 6)
    )
    period = 360.0 / t["spokes"]
    face = []
    if t["style"] == "bars":
        face.append(
            "difference { cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } "
            "cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } }"
            % (FACE_LOW, FACE_HIGH, rim - 3, FACE_LOW - 1, FACE_HIGH + 1, 0.72 * R)
        )
        face.append("cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f }" % (FACE_LOW, FACE_HIGH, 0.27 * R))
        w = t["spokeHalfWidth"]
        for k in range(t["spokes"]):
            a = t["firstSpokeDeg"] + k * period
            c, s = math.cos(math.radians(a)), math.sin(math.radians(a))
            face.append(
                "box { <%.3f, %.1f, %.3f>, <%.3f, %.1f, %.3f> matrix <%.9f, 0, %.9f, 0, 1, 0, %.9f, 0, %.9f, 0, 0, 0> }"
                % (0.2 * R, FACE_LOW, -w, 0.75 * R, FACE_HIGH, w, c, s, -s, c)
            )
        face_obj = "union { %s texture { T_Alloy } }" % " ".join(face)
    else:
        holes = []
        for k in range(t["spokes"]):
            a = math.radians(t["firstSpokeDeg"] + (k + 0.5) * period)
            d = t["valveRadius"]
            holes.append(
                "cylinder { <%.4f, %.1f, %.4f>, <%.4f, %.1f, %.4f>, %.3f }"
                % (d * math.cos(a), FACE_LOW - 1, d * math.sin(a), d * math.cos(a), FACE_HIGH + 1, d * math.sin(a), t["holeRadius"])
            )
        face_obj = (
            "difference { cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } %s texture { T_Alloy } }"
            % (FACE_LOW, FACE_HIGH, rim - 3, " ".join(holes))
        )
    parts.append(face_obj)
    # Hub: a raised face with a dark bore and five bolt holes.
    bolts = []
    for k in range(5):
        a = math.radians(t["firstSpokeDeg"] + 36.0 + 72.0 * k)
        bolts.append(
            "cylinder { <%.4f, %.1f, %.4f>, <%.4f, %.1f, %.4f>, %.3f }"
            % (0.13 * R * math.cos(a), HUB_TOP - 12, 0.13 * R * math.sin(a), 0.13 * R * math.cos(a), HUB_TOP + 1, 0.13 * R * math.sin(a), 0.02 * R)
        )
    parts.append(
        "difference { cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } %s texture { T_Alloy } }"
        % (FACE_LOW, HUB_TOP, 0.2 * R, WELL_FLOOR, HUB_TOP + 1, 0.06 * R, " ".join(bolts))
    )
    # Valve: a stem up from the well floor, a cap whose rounded top is level with the hub face.
    a = math.radians(t["valveAngleDeg"])
    vx, vz = t["valveRadius"] * math.cos(a), t["valveRadius"] * math.sin(a)
    cr = t["capRadius"]
    cap_tex = "T_Chrome" if t["cap"] == "chrome" else "T_Black"
    parts.append(
        "cylinder { <%.4f, %.1f, %.4f>, <%.4f, %.1f, %.4f>, %.3f texture { T_Alloy } }"
        % (vx, WELL_FLOOR, vz, vx, HUB_TOP - 22, vz, 0.45 * cr)
    )
    parts.append(
        "cylinder { <%.4f, %.1f, %.4f>, <%.4f, %.1f, %.4f>, %.3f texture { %s } }"
        % (vx, HUB_TOP - 22, vz, vx, HUB_TOP - 5, vz, cr, cap_tex)
    )
    parts.append(
        "sphere { <0, 0, 0>, 1 scale <%.3f, 5, %.3f> translate <%.4f, %.1f, %.4f> texture { %s } }"
        % (cr, cr, vx, HUB_TOP - 5, vz, cap_tex)
    )
    if t["cap"] == "black":
        parts.append(
            "torus { %.3f, 3 translate <%.4f, %.1f, %.4f> texture { T_Chrome } }"
            % (cr + 2.5, vx, HUB_TOP - 14, vz)
        )
    c, s = math.cos(math.radians(turn)), math.sin(math.radians(turn))
    # Local (x, y, z) to world (x0 + x c - z s, y, z0 + x s + z c): a turn counter-clockwise
    # on screen, as +z is up in the image.
    return "union {\n  %s\n  matrix <%.9f, 0, %.9f, 0, 1, 0, %.9f, 0, %.9f, %.4f, 0, %.4f>\n}\n" % (
        "\n  ".join(parts),
        c,
        s,
        -s,
        c,
        x0,
        z0,
    )


def truth_of(t, x0, z0, turn):
    R = t["R"]

    def world(r, deg, y):
        a = math.radians(deg + turn)
        return project(x0 + r * math.cos(a), y, z0 + r * math.sin(a))

    hub = project(x0, HUB_TOP, z0)
    equator = project(x0, TYRE_EQUATOR, z0)
    lip = project(x0, LIP_HEIGHT, z0)
    valve = world(t["valveRadius"], t["valveAngleDeg"], HUB_TOP)
    period = 360.0 / t["spokes"]
    spoke_deg = t["firstSpokeDeg"] + t["roiSpoke"] * period
    spoke_point = world(t["valveRadius"], spoke_deg, FACE_HIGH)
    if t["style"] == "bars":
        half_mm = t["spokeHalfWidth"]
    else:
        half_mm = 0.5 * (2.0 * t["valveRadius"] * math.sin(math.pi / t["spokes"]) - 2.0 * t["holeRadius"])
    angle = math.degrees(math.atan2(hub[1] - valve[1], valve[0] - hub[0])) % 360.0
    return {
        "hubCentre": hub,
        "tyreCentre": equator,
        "lipCentre": lip,
        "tyreRadiusPx": R * scale_at(TYRE_EQUATOR),
        "lipRadiusPx": 0.8 * R * scale_at(LIP_HEIGHT),
        "valvePoint": valve,
        "valveAngleDeg": angle,
        "valveRoi": [valve[0], valve[1], round(11.0 * t["capRadius"] * scale_at(HUB_TOP)) / 10.0],
        "spokeRoi": [spoke_point[0], spoke_point[1], round(10.0 * half_mm * scale_at(FACE_HIGH)) / 10.0],
        "parallaxPx": math.hypot(hub[0] - equator[0], hub[1] - equator[1]),
        "offAxisMm": math.hypot(x0, z0),
        "turnDeg": turn,
        "worldCentreMm": [x0, z0],
    }


def place(rng, R):
    """A position a wheel's width (200 mm) or more off the optical axis, the tyre on the image."""
    s = scale_at(0.0)
    half_w = (WIDTH / 2.0 - 12.0) / s - R * 1.03
    half_h = (HEIGHT / 2.0 - 12.0) / s - R * 1.03
    while True:
        x = rng.uniform(-half_w, half_w)
        z = rng.uniform(-half_h, half_h)
        if math.hypot(x, z) >= 200.0:
            return x, z


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--types", type=int, default=5)
    ap.add_argument("--views", type=int, default=5, help="turned views per type besides the teach view")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    station = station_text()
    with open(os.path.join(args.out, "station.pov"), "w") as f:
        f.write(station)
    images = []
    types = []
    for i in range(args.types):
        t = draw_type(rng, i)
        name = "type-%d-%dspokes-%s-%s" % (i, t["spokes"], t["style"], t["cap"])
        t["name"] = name
        types.append(t)
        for v in range(args.views + 1):
            x0, z0 = place(rng, t["R"])
            turn = 0.0 if v == 0 else rng.uniform(0.0, 360.0)
            image = "%s-%s" % (name, "teach" if v == 0 else "view%d" % v)
            with open(os.path.join(args.out, image + ".pov"), "w") as f:
                f.write(station)
                f.write(wheel_text(t, x0, z0, turn))
            truth = truth_of(t, x0, z0, turn)
            truth.update({"image": image + ".png", "type": name, "teach": v == 0})
            images.append(truth)
    with open(os.path.join(args.out, "truth.json"), "w") as f:
        json.dump(
            {
                "generator": "tools/povray/wheel_scene.py",
                "seed": args.seed,
                "imageSize": [WIDTH, HEIGHT],
                "background": "station.png",
                "types": types,
                "images": images,
            },
            f,
            indent=1,
        )


if __name__ == "__main__":
    main()
