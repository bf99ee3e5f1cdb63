#!/usr/bin/env python3
"""Writes POV-Ray scenes of wheels lying on two conveyor stations, and their truth.

Two stations, as two lines differ:
- "rollers": black rollers, rails and floor under two square area lights, the
  camera 2.4 m up looking straight down; the station darker than the wheel.
- "belt": a light grey belt under a ring of lights round the lens, the camera
  2.6 m up and tilted off the vertical, so the image plane is not parallel to
  the conveyor; the station brighter than the wheel.
The lights stay where they are while the wheel turns and moves along the
conveyor, so highlights and what shows through the windows change per view.

Each wheel type draws a spoke design (bars, a disc with round windows, split
pairs, crossed pairs, swept, pocketed bars; 4 to 20 spokes), a finish (matte
paint, machined, dark, chrome), a valve (rubber snap-in, or metal with a hex
nut) with a bright, dark or grey cap, and a station. A type is drawn at a teach
pose and at turned poses, each a wheel's width or more off the camera's axis,
where the tyre's equator, the rim lip and the hub face image about centres that
part by several pixels. Types past --taught have no teach view: they are the
types a line has not taught.

The two sets differ by seed and by how the design table is walked ("--set"):
the held-out set pairs styles, finishes, valves and stations differently.

Writes OUT/<name>.pov per image, OUT/station-<name>.pov per station (no wheel)
and OUT/truth.json. Image coordinates are pixels with pixel (x, y) at its
centre, angles degrees counter-clockwise on screen from +x. Deterministic: the
seed alone decides every scene (Python's random.Random, Mersenne Twister).

    python3 tools/povray/wheel_scene.py --set development --seed 11 --types 24 --taught 20 --views 5 --out DIR
"""

import argparse
import json
import math
import os
import random

WIDTH, HEIGHT = 1280, 1024
DIRECTION = 1.875  # direction length, the right vector being WIDTH / HEIGHT long

# Heights above the conveyor's top (y = 0) where the wheel's parts lie, mm.
TYRE_EQUATOR = 100.0
TYRE_HALF_HEIGHT = 100.0
FACE_LOW, FACE_HIGH = 145.0, 155.0
HUB_TOP = 170.0  # the hub face; the valve cap's top is level with it
LIP_HEIGHT = 175.0
WELL_FLOOR = 20.0

STYLES = ["bars", "windows", "split", "crossed", "swept", "pocketed"]
FINISHES = ["matte", "machined", "dark", "chrome"]
VALVES = ["snapin", "metalnut"]
CAPS = ["chrome", "black", "grey"]
STATIONS = ["rollers", "belt"]


class Camera:
    """A pinhole camera as POV-Ray's perspective camera: location, direction, up, right."""

    def __init__(self, height, tilt_deg):
        t = math.radians(tilt_deg)
        self.location = (0.0, height, 0.0)
        # Tilted about the image's x axis: the view leans toward -z (the image's bottom).
        self.direction = (0.0, -DIRECTION * math.cos(t), -DIRECTION * math.sin(t))
        self.up = (0.0, -math.sin(t), math.cos(t))
        self.right = (WIDTH / HEIGHT, 0.0, 0.0)

    def pov(self):
        v = lambda p: "<%.6f, %.6f, %.6f>" % p
        return "camera {\n  perspective\n  location %s\n  direction %s\n  up %s\n  right %s\n}\n" % (
            v(self.location),
            v(self.direction),
            v(self.up),
            v(self.right),
        )

    def project(self, x, y, z):
        """Image position of world point (x, y, z) in mm, y up."""
        d = (x - self.location[0], y - self.location[1], z - self.location[2])
        dot = lambda a, b: a[0] * b[0] + a[1] * b[1] + a[2] * b[2]
        a = dot(d, self.direction) / dot(self.direction, self.direction)
        b = dot(d, self.right) / dot(self.right, self.right)
        c = dot(d, self.up) / dot(self.up, self.up)
        return ((b / a + 0.5) * WIDTH - 0.5, (0.5 - c / a) * HEIGHT - 0.5)

    def ground_centre(self):
        """Where the optical axis meets the conveyor (y = 0)."""
        k = -self.location[1] / self.direction[1]
        return (self.location[0] + k * self.direction[0], self.location[2] + k * self.direction[2])


CAMERAS = {"rollers": Camera(2400.0, 0.0), "belt": Camera(2600.0, 6.0)}

TEXTURES = """#declare T_Rubber = texture {
  pigment { rgb 0.2 }
  finish { ambient 0.03 diffuse 0.75 specular 0.08 roughness 0.08 }
}
#declare T_SnapRubber = texture {
  pigment { rgb 0.08 }
  finish { ambient 0.02 diffuse 0.7 specular 0.15 roughness 0.05 }
}
#declare T_Alloy = texture {
  pigment { rgb 0.72 }
  finish { ambient 0.05 diffuse 0.6 specular 0.45 roughness 0.03 metallic brilliance 1.5 }
}
#declare T_Matte = texture {
  pigment { rgb 0.58 }
  finish { ambient 0.05 diffuse 0.85 specular 0.05 roughness 0.1 }
}
#declare T_Machined = texture {
  pigment { rgb 0.78 }
  normal { onion 0.15 scale 7 }
  finish { ambient 0.04 diffuse 0.45 specular 0.9 roughness 0.006 metallic brilliance 2 }
}
#declare T_DarkPaint = texture {
  pigment { rgb 0.05 }
  finish { ambient 0.02 diffuse 0.6 specular 0.6 roughness 0.01 }
}
#declare T_ChromeFace = texture {
  pigment { rgb 0.8 }
  finish { ambient 0.03 diffuse 0.15 specular 0.9 roughness 0.004 reflection 0.65 metallic }
}
#declare T_Chrome = texture {
  pigment { rgb 0.85 }
  finish { ambient 0.06 diffuse 0.5 specular 0.8 roughness 0.01 metallic }
}
#declare T_Black = texture {
  pigment { rgb 0.05 }
  finish { ambient 0.02 diffuse 0.6 specular 0.3 roughness 0.03 }
}
#declare T_GreyCap = texture {
  pigment { rgb 0.35 }
  finish { ambient 0.03 diffuse 0.7 specular 0.4 roughness 0.02 }
}
#declare T_Brass = texture {
  pigment { rgb 0.6 }
  finish { ambient 0.04 diffuse 0.5 specular 0.7 roughness 0.01 metallic }
}
#declare T_Well = texture { pigment { rgb 0.12 } finish { ambient 0.02 diffuse 0.7 } }
"""


def station_text(name):
    cam = CAMERAS[name]
    head = "#version 3.7;\nglobal_settings { assumed_gamma 1.0 ambient_light rgb 1 max_trace_level 4 }\n"
    head += cam.pov() + "background { rgb 0 }\n" + TEXTURES
    if name == "rollers":
        parts = []
        for k in range(-5, 6):
            z = 150.0 * k
            parts.append("cylinder { <-1100, -40, %.1f>, <1100, -40, %.1f>, 40 texture { T_Roller } }" % (z, z))
            parts.append("cylinder { <-1150, -40, %.1f>, <1150, -40, %.1f>, 12 texture { T_Dark } }" % (z, z))
        return head + """light_source {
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
plane { y, -300 texture { pigment { rgb 0.05 } finish { ambient 0.02 diffuse 0.8 } } }
box { <-1300, -90, -900>, <-820, 10, 900> texture { T_Rail } }
box { <820, -90, -900>, <1300, 10, 900> texture { T_Rail } }
%s
""" % "\n".join(parts)
    # The belt: a light grey, faintly mottled band between dark rails, lit by
    # eight lights in a ring round the lens and one to the side.
    lights = []
    for k in range(8):
        a = math.radians(22.5 + 45.0 * k)
        lights.append(
            "light_source { <%.1f, %.1f, %.1f> color rgb 0.09 fade_distance 2700 fade_power 2 }"
            % (cam.location[0] + 260.0 * math.cos(a), cam.location[1] - 60.0, cam.location[2] + 260.0 * math.sin(a))
        )
    return head + """%s
light_source {
  <1500, 2000, 900> color rgb 0.2
  area_light <500, 0, 0>, <0, 0, 500>, 3, 3 adaptive 1 circular orient
  fade_distance 2600 fade_power 2
}
#declare T_Belt = texture {
  pigment { bozo color_map { [0 rgb 0.8] [1 rgb 0.87] } scale 250 }
  finish { ambient 0.06 diffuse 0.8 specular 0.05 roughness 0.1 }
}
#declare T_Rail = texture {
  pigment { rgb 0.18 }
  finish { ambient 0.02 diffuse 0.7 specular 0.2 roughness 0.05 }
}
plane { y, -300 texture { pigment { rgb 0.3 } finish { ambient 0.02 diffuse 0.8 } } }
box { <-900, -30, -1600>, <900, 0, 1600> texture { T_Belt } }
box { <-1300, -90, -1600>, <-900, 30, 1600> texture { T_Rail } }
box { <900, -90, -1600>, <1300, 30, 1600> texture { T_Rail } }
""" % "\n".join(lights)


def polar(r, deg):
    a = math.radians(deg)
    return r * math.cos(a), r * math.sin(a)


def bar(p, q, w, y0, y1):
    """A box of half-width w from wheel-plane point p to q, between heights y0 and y1."""
    dx, dz = q[0] - p[0], q[1] - p[1]
    length = math.hypot(dx, dz)
    c, s = dx / length, dz / length
    # Local x along the bar; the matrix turns local (x, z) by the bar's angle and moves it to p.
    return "box { <0, %.2f, %.3f>, <%.3f, %.2f, %.3f> matrix <%.9f, 0, %.9f, 0, 1, 0, %.9f, 0, %.9f, %.4f, 0, %.4f> }" % (
        y0,
        -w,
        length,
        y1,
        w,
        c,
        s,
        -s,
        c,
        p[0],
        p[1],
    )


def joint(p, w, y0, y1):
    return "cylinder { <%.4f, %.2f, %.4f>, <%.4f, %.2f, %.4f>, %.3f }" % (p[0], y0, p[1], p[0], y1, p[1], w)


def draw_type(rng, index, set_name):
    """A wheel type: sizes in mm, angles in degrees about the wheel's own axis."""
    # The held-out set walks the design table with other strides, so its
    # pairings of style, finish, valve and station are not the development set's.
    if set_name == "development":
        style = STYLES[index % 6]
        finish = FINISHES[(index // 2) % 4]
        valve = VALVES[(index // 3) % 2]
        cap = CAPS[(index // 2 + index // 6) % 3]
        station = STATIONS[(index // 6 + index) % 2]
    else:
        style = STYLES[(5 * index + 2) % 6]
        finish = FINISHES[(index + index // 4) % 4]
        valve = VALVES[(index // 2) % 2]
        cap = CAPS[(index + 1) % 3]
        station = STATIONS[(index // 2 + index) % 2]
    counts = {
        "bars": list(range(4, 13)) + [14, 16, 18, 20],
        "windows": list(range(4, 11)) + [12, 14, 15, 16, 18, 20],
        "split": list(range(4, 11)),
        "crossed": list(range(5, 11)),
        "swept": list(range(5, 13)) + [14, 16],
        "pocketed": list(range(4, 11)),
    }[style]
    spokes = rng.choice(counts)
    R = rng.uniform(265.0, 300.0)
    period = 360.0 / spokes
    t = {
        "index": index,
        "style": style,
        "spokes": spokes,
        "finish": finish,
        "valve": valve,
        "cap": cap,
        "station": station,
        "R": R,
        "firstSpokeDeg": rng.uniform(0.0, 360.0),
    }
    t["valveRadius"] = 0.5 * R if style == "windows" else rng.uniform(0.47, 0.55) * R
    arc = math.radians(period) * t["valveRadius"]  # one period's arc at the valve, mm
    t["capRadius"] = min(rng.uniform(0.032, 0.04) * R, 0.16 * arc)
    # Spoke half-width at the valve: the window keeps room for the cap.
    room = 0.5 * arc - t["capRadius"] * 1.6
    if style == "windows":
        t["holeRadius"] = min(0.17 * R, t["valveRadius"] * math.sin(math.pi / spokes) - 0.03 * R)
        t["spokeHalfWidth"] = 0.5 * (2.0 * t["valveRadius"] * math.sin(math.pi / spokes) - 2.0 * t["holeRadius"])
    elif style in ("split", "crossed"):
        t["spokeHalfWidth"] = min(rng.uniform(0.02, 0.028) * R, 0.22 * room)
        t["pairGap"] = min(rng.uniform(0.025, 0.04) * R, 0.5 * room - t["spokeHalfWidth"])
    else:
        t["spokeHalfWidth"] = min(rng.uniform(0.045, 0.075) * R, 0.6 * room)
    if style == "swept":
        t["sweepDeg"] = rng.choice([-1, 1]) * rng.uniform(0.25, 0.45) * period
    # The valve stands in the window after spoke k, somewhat off the window's middle.
    k = rng.randrange(spokes)
    off = rng.uniform(-0.06, 0.06) * period if style in ("bars", "pocketed", "swept") else 0.0
    t["valveWithinDeg"] = 0.5 * period + off
    t["roiSpoke"] = k
    base = t["firstSpokeDeg"] + k * period
    t["valveAngleDeg"] = (base + sweep_at(t, t["valveRadius"]) + t["valveWithinDeg"]) % 360.0
    return t


def sweep_at(t, r):
    """How far a swept spoke has turned at radius r from where it leaves the hub, degrees."""
    if t["style"] != "swept":
        return 0.0
    R = t["R"]
    return t["sweepDeg"] * (r - 0.2 * R) / (0.55 * R)


def face_text(t):
    R = t["R"]
    rim = 0.8 * R
    period = 360.0 / t["spokes"]
    w = t["spokeHalfWidth"]
    lo, hi = FACE_LOW, FACE_HIGH
    if t["style"] == "windows":
        holes = []
        for k in range(t["spokes"]):
            x, z = polar(t["valveRadius"], t["firstSpokeDeg"] + (k + 0.5) * period)
            holes.append("cylinder { <%.4f, %.1f, %.4f>, <%.4f, %.1f, %.4f>, %.3f }" % (x, lo - 1, z, x, hi + 1, z, t["holeRadius"]))
        return "difference { cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } %s }" % (lo, hi, rim - 3, " ".join(holes))
    face = [
        "difference { cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } }"
        % (lo, hi, rim - 3, lo - 1, hi + 1, 0.72 * R),
        "cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f }" % (lo, hi, 0.27 * R),
    ]
    r0, r1 = 0.2 * R, 0.75 * R
    grooves = []
    for k in range(t["spokes"]):
        a = t["firstSpokeDeg"] + k * period
        if t["style"] in ("bars", "pocketed"):
            face.append(bar(polar(r0, a), polar(r1, a), w, lo, hi))
            if t["style"] == "pocketed":
                # A pocket sunk into the spoke's top, from the hub ring to the rim ring.
                grooves.append(bar(polar(0.3 * R, a), polar(0.68 * R, a), 0.45 * w, hi - 6, hi + 1))
        elif t["style"] == "split":
            # Two thin bars parallel to the spoke's line, either side of it.
            g = t["pairGap"] + w
            for side in (-1, 1):
                nx, nz = polar(side * g, a + 90.0)
                p, q = polar(r0, a), polar(r1, a)
                face.append(bar((p[0] + nx, p[1] + nz), (q[0] + nx, q[1] + nz), w, lo, hi))
        elif t["style"] == "crossed":
            # Two bars crossing at the valve's radius.
            g = t["pairGap"] + w
            da = math.degrees(g / t["valveRadius"]) * 2.0
            for side in (-1, 1):
                p = polar(r0, a - side * da * (t["valveRadius"] - r0) / (r1 - t["valveRadius"]))
                face.append(bar(p, polar(r1, a + side * da), w, lo, hi))
        else:  # swept: a chain of short bars along the sweep, joints rounded
            n = 6
            pts = [polar(r0 + (r1 - r0) * j / n, a + sweep_at(t, r0 + (r1 - r0) * j / n)) for j in range(n + 1)]
            for j in range(n):
                face.append(bar(pts[j], pts[j + 1], w, lo, hi))
                face.append(joint(pts[j + 1], w, lo, hi))
    body = "union { %s }" % " ".join(face)
    if grooves:
        body = "difference { %s %s }" % (body, " ".join(grooves))
    return body


def valve_text(t):
    a = math.radians(t["valveAngleDeg"])
    vx, vz = t["valveRadius"] * math.cos(a), t["valveRadius"] * math.sin(a)
    cr = t["capRadius"]
    cap_tex = {"chrome": "T_Chrome", "black": "T_Black", "grey": "T_GreyCap"}[t["cap"]]
    parts = []
    if t["valve"] == "snapin":
        # A black rubber body, wider at its foot, the cap on top.
        parts.append(
            "cone { <%.4f, %.1f, %.4f>, %.3f, <%.4f, %.1f, %.4f>, %.3f texture { T_SnapRubber } }"
            % (vx, WELL_FLOOR, vz, 1.5 * cr, vx, HUB_TOP - 20, vz, 0.8 * cr)
        )
    else:
        # A metal stem, a hex nut and washer at the rim's face, the cap on top.
        parts.append(
            "cylinder { <%.4f, %.1f, %.4f>, <%.4f, %.1f, %.4f>, %.3f texture { T_Brass } }"
            % (vx, WELL_FLOOR, vz, vx, HUB_TOP - 20, vz, 0.55 * cr)
        )
        hexagon = ", ".join("<%.3f, %.3f>" % polar(1.35 * cr, 30.0 + 60.0 * j) for j in range(7))
        parts.append(
            "prism { linear_sweep linear_spline %.1f, %.1f, 7, %s texture { T_Chrome } translate <%.4f, 0, %.4f> }"
            % (HUB_TOP - 40, HUB_TOP - 32, hexagon, vx, vz)
        )
        parts.append(
            "cylinder { <%.4f, %.1f, %.4f>, <%.4f, %.1f, %.4f>, %.3f texture { T_Chrome } }"
            % (vx, HUB_TOP - 42, vz, vx, HUB_TOP - 40, vz, 1.6 * cr)
        )
    parts.append(
        "cylinder { <%.4f, %.1f, %.4f>, <%.4f, %.1f, %.4f>, %.3f texture { %s } }"
        % (vx, HUB_TOP - 20, vz, vx, HUB_TOP - 5, vz, cr, cap_tex)
    )
    parts.append(
        "sphere { <0, 0, 0>, 1 scale <%.3f, 5, %.3f> translate <%.4f, %.1f, %.4f> texture { %s } }"
        % (cr, cr, vx, HUB_TOP - 5, vz, cap_tex)
    )
    if t["cap"] == "black":
        parts.append("torus { %.3f, 2.5 translate <%.4f, %.1f, %.4f> texture { T_Chrome } }" % (cr + 2.0, vx, HUB_TOP - 14, vz))
    return parts


def wheel_text(t, x0, z0, turn):
    """The wheel at (x0, z0) turned by `turn` degrees (counter-clockwise on screen)."""
    R = t["R"]
    rim = 0.8 * R
    tr = 0.1 * R
    face_tex = {"matte": "T_Matte", "machined": "T_Machined", "dark": "T_DarkPaint", "chrome": "T_ChromeFace"}[t["finish"]]
    parts = [
        "torus { %.3f, %.3f scale <1, %.5f, 1> translate <0, %.1f, 0> texture { T_Rubber } }"
        % (R - tr, tr, TYRE_HALF_HEIGHT / tr, TYRE_EQUATOR),
        "torus { %.3f, 7 translate <0, %.1f, 0> texture { %s } }" % (rim, LIP_HEIGHT, face_tex),
        "difference { cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } texture { T_Alloy } }"
        % (WELL_FLOOR, LIP_HEIGHT, rim, WELL_FLOOR - 5, LIP_HEIGHT + 5, rim - 6),
        "cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f texture { T_Well } }" % (WELL_FLOOR, WELL_FLOOR + 4, rim - 6),
        "object { %s texture { %s } }" % (face_text(t), face_tex),
    ]
    # Hub: a raised face with a dark bore and five bolt holes.
    bolts = []
    for k in range(5):
        x, z = polar(0.13 * R, t["firstSpokeDeg"] + 36.0 + 72.0 * k)
        bolts.append("cylinder { <%.4f, %.1f, %.4f>, <%.4f, %.1f, %.4f>, %.3f }" % (x, HUB_TOP - 12, z, x, HUB_TOP + 1, z, 0.02 * R))
    parts.append(
        "difference { cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } cylinder { <0, %.1f, 0>, <0, %.1f, 0>, %.3f } %s texture { %s } }"
        % (FACE_LOW, HUB_TOP, 0.2 * R, WELL_FLOOR, HUB_TOP + 1, 0.06 * R, " ".join(bolts), face_tex)
    )
    parts += valve_text(t)
    c, s = math.cos(math.radians(turn)), math.sin(math.radians(turn))
    # Local (x, y, z) to world (x0 + x c - z s, y, z0 + x s + z c): a turn counter-clockwise
    # on screen on the straight-down camera, as +z is up in the image.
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
    cam = CAMERAS[t["station"]]
    R = t["R"]

    def world(r, deg, y):
        x, z = polar(r, deg + turn)
        return cam.project(x0 + x, y, z0 + z)

    def circle_radius(r, y):
        c = cam.project(x0, y, z0)
        pts = [world(r, 15.0 * j, y) for j in range(24)]
        return sum(math.hypot(p[0] - c[0], p[1] - c[1]) for p in pts) / len(pts)

    hub = cam.project(x0, HUB_TOP, z0)
    equator = cam.project(x0, TYRE_EQUATOR, z0)
    lip = cam.project(x0, LIP_HEIGHT, z0)
    valve = world(t["valveRadius"], t["valveAngleDeg"], HUB_TOP)
    period = 360.0 / t["spokes"]
    spoke_deg = t["firstSpokeDeg"] + t["roiSpoke"] * period + sweep_at(t, t["valveRadius"])
    spoke_point = world(t["valveRadius"], spoke_deg, FACE_HIGH)
    half_mm = t["spokeHalfWidth"]
    if t["style"] == "split":
        half_mm += t["pairGap"]  # the pair's outer half-width
    elif t["style"] == "crossed":
        half_mm *= 1.5  # the crossing, which lies at the valve's radius
    px_per_mm = circle_radius(100.0, HUB_TOP) / 100.0
    angle = math.degrees(math.atan2(hub[1] - valve[1], valve[0] - hub[0])) % 360.0
    gx, gz = cam.ground_centre()
    return {
        "hubCentre": hub,
        "tyreCentre": equator,
        "lipCentre": lip,
        "tyreRadiusPx": circle_radius(R, TYRE_EQUATOR),
        "lipRadiusPx": circle_radius(0.8 * R, LIP_HEIGHT),
        "valvePoint": valve,
        "valveAngleDeg": angle,
        "valveRoi": [valve[0], valve[1], round(11.0 * t["capRadius"] * px_per_mm) / 10.0],
        "spokeRoi": [spoke_point[0], spoke_point[1], round(10.0 * half_mm * px_per_mm) / 10.0],
        "parallaxPx": math.hypot(hub[0] - equator[0], hub[1] - equator[1]),
        "offAxisMm": math.hypot(x0 - gx, z0 - gz),
        "turnDeg": turn,
        "worldCentreMm": [x0, z0],
        "station": t["station"],
        "background": "station-%s.png" % t["station"],
    }


def place(rng, t):
    """A position a wheel's width (200 mm) or more off the optical axis, the tyre inside the image."""
    cam = CAMERAS[t["station"]]
    gx, gz = cam.ground_centre()
    R = t["R"]
    while True:
        x = gx + rng.uniform(-700.0, 700.0)
        z = gz + rng.uniform(-560.0, 560.0)
        if math.hypot(x - gx, z - gz) < 200.0:
            continue
        inside = True
        for j in range(16):
            for y in (0.0, TYRE_EQUATOR):
                px, py = cam.project(x + 1.03 * R * math.cos(j * math.pi / 8), y, z + 1.03 * R * math.sin(j * math.pi / 8))
                inside = inside and 12.0 <= px <= WIDTH - 13.0 and 12.0 <= py <= HEIGHT - 13.0
        if inside:
            return x, z


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--set", choices=["development", "held-out"], default="development")
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--types", type=int, default=24)
    ap.add_argument("--taught", type=int, default=20, help="types with a teach view; the rest stay untaught")
    ap.add_argument("--views", type=int, default=5, help="turned views per type besides the teach view")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    stations = {name: station_text(name) for name in STATIONS}
    for name, text in stations.items():
        with open(os.path.join(args.out, "station-%s.pov" % name), "w") as f:
            f.write(text)
    images = []
    types = []
    for i in range(args.types):
        t = draw_type(rng, i, args.set)
        name = "type-%02d-%dspokes-%s-%s-%s-%s" % (i, t["spokes"], t["style"], t["finish"], t["valve"], t["cap"])
        t["name"] = name
        t["taught"] = i < args.taught
        types.append(t)
        for v in range(0 if t["taught"] else 1, args.views + 1):
            x0, z0 = place(rng, t)
            turn = 0.0 if v == 0 else rng.uniform(0.0, 360.0)
            image = "%s-%s" % (name, "teach" if v == 0 else "view%d" % v)
            with open(os.path.join(args.out, image + ".pov"), "w") as f:
                f.write(stations[t["station"]])
                f.write(wheel_text(t, x0, z0, turn))
            truth = truth_of(t, x0, z0, turn)
            truth.update({"image": image + ".png", "type": name, "teach": v == 0})
            images.append(truth)
    with open(os.path.join(args.out, "truth.json"), "w") as f:
        json.dump(
            {
                "generator": "tools/povray/wheel_scene.py",
                "set": args.set,
                "seed": args.seed,
                "imageSize": [WIDTH, HEIGHT],
                "stations": {name: "station-%s.png" % name for name in STATIONS},
                "types": types,
                "images": images,
            },
            f,
            indent=1,
        )


if __name__ == "__main__":
    main()
