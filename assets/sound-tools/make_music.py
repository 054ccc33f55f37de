#!/usr/bin/env python3
"""Composes the four level tunes and writes them to assets/sounds/.

easy.mid is written directly as a standard MIDI file. medi.mp3, hard.mp3 and insa.mp3 are
composed the same way, rendered with fluidsynth and the system's General MIDI soundfont,
levelled with sox and encoded with lame (Debian packages fluidsynth, timgm6mb-soundfont, sox,
lame). Each tune lasts about a minute and plays once.

    python3 make_music.py [output folder]
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

PPQ = 480
SOUNDFONT = "/usr/share/sounds/sf3/default-GM.sf3"
MP3_KBPS = 96

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
NOTE_PC = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
DRUM = {"kick": 36, "snare": 38, "clap": 39, "hat": 42, "open": 46, "crash": 49,
        "ride": 51, "tom_hi": 50, "tom_mid": 47, "tom_lo": 45, "shaker": 70}


# ---- standard MIDI file -------------------------------------------------------------------

def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


class Track:
    def __init__(self, name, channel=0, program=None, volume=100, pan=64, reverb=40):
        self.name = name
        self.channel = channel
        self.events = []  # (tick, order, bytes); note-offs sort before note-ons at one tick
        if program is not None:
            self.events.append((0, 0, bytes([0xC0 | channel, program])))
        for control, value in ((7, volume), (10, pan), (91, reverb)):
            self.events.append((0, 0, bytes([0xB0 | channel, control, value])))

    def note(self, beat, beats, pitch, velocity):
        start = round(beat * PPQ)
        end = max(start + 1, round((beat + beats) * PPQ) - 6)
        velocity = max(1, min(127, int(velocity)))
        self.events.append((start, 2, bytes([0x90 | self.channel, pitch, velocity])))
        self.events.append((end, 1, bytes([0x80 | self.channel, pitch, 0])))

    def meta(self, beat, kind, data):
        self.events.append((round(beat * PPQ), 0, bytes([0xFF, kind]) + vlq(len(data)) + data))

    def chunk(self, end_beat):
        body = bytearray(b"\x00\xFF\x03" + vlq(len(self.name)) + self.name.encode())
        now = 0
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            body += vlq(tick - now) + data
            now = tick
        body += vlq(max(0, round(end_beat * PPQ) - now)) + b"\xFF\x2F\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


class Song:
    def __init__(self, title, bpm, seed):
        self.conductor = Track(title)
        self.conductor.events = []
        self.conductor.meta(0, 0x58, bytes([4, 2, 24, 8]))
        self.tempo(0, bpm)
        self.tracks = []
        self.rng = random.Random(seed)
        self.length = 0

    def tempo(self, beat, bpm):
        self.conductor.meta(beat, 0x51, struct.pack(">I", round(60_000_000 / bpm))[1:])

    def track(self, *args, **kwargs):
        t = Track(*args, **kwargs)
        self.tracks.append(t)
        return t

    def humanise(self, velocity, spread=6):
        return velocity + self.rng.randint(-spread, spread)

    def write(self, path):
        end = self.length + 4  # room for the last notes to ring out
        data = b"MThd" + struct.pack(">IHHH", 6, 1, 1 + len(self.tracks), PPQ)
        data += self.conductor.chunk(end)
        for t in self.tracks:
            data += t.chunk(end)
        with open(path, "wb") as f:
            f.write(data)


# ---- harmony and melody helpers -----------------------------------------------------------

def chord(name, shift=0):
    """'Bb', 'F#m', 'Ebm' -> (root pitch class, minor?)"""
    pc = NOTE_PC[name[0]]
    rest = name[1:]
    while rest[:1] in ("b", "#"):
        pc += -1 if rest[0] == "b" else 1
        rest = rest[1:]
    return (pc + shift) % 12, rest == "m"


def triad(ch, base):
    """Root-position triad with its root at or just above `base`."""
    pc, minor = ch
    root = base + (pc - base) % 12
    return [root, root + (3 if minor else 4), root + 7]


def degree(text, tonic, scale):
    """'5' -> fifth degree above tonic; '7+' a semitone up; '2-' down; '0' the 7th below."""
    shift = 0
    while text[-1] in "+-":
        shift += 1 if text[-1] == "+" else -1
        text = text[:-1]
    d = int(text) - 1
    return tonic + 12 * (d // 7) + scale[d % 7] + shift


def melody(track, song, start, phrase, tonic, scale, velocity, legato=1.0):
    """Plays 'deg:beats deg:beats r:beats ...' from `start`; returns the beat after it."""
    beat = start
    for token in phrase.split():
        step, beats = token.split(":")
        beats = float(beats)
        if step != "r":
            accent = 8 if beat == int(beat) else 0
            track.note(beat, beats * legato, degree(step, tonic, scale),
                       song.humanise(velocity + accent, 4))
        beat += beats
    return beat


# ---- the four tunes ----------------------------------------------------------------------

def easy():
    """Calm: F major at 80 bpm, flute over piano arpeggios and soft strings."""
    song = Song("Easy", 80, 1)
    flute = song.track("Flute", 0, 73, volume=92, pan=70, reverb=70)
    piano = song.track("Piano", 1, 0, volume=88, pan=54, reverb=60)
    strings = song.track("Strings", 2, 49, volume=62, pan=80, reverb=80)
    bass = song.track("Bass", 3, 32, volume=86, pan=60, reverb=30)
    tonic = 65  # F4

    bars = ["F", "Bb",
            "F", "Dm", "Bb", "C", "F", "Am", "Bb", "C",
            "Dm", "Bb", "F", "C", "Bb", "C", "Am", "Dm",
            "Bb", "C", "F"]
    tune = ["5:1.5 6:.5 5:1 3:1", "4:1 3:1 2:2", "4:1.5 5:.5 6:1 4:1", "5:3 r:1",
            "5:1.5 6:.5 8:1 7:.5 6:.5", "5:1 3:1 3:1.5 2:.5", "1:1 2:1 4:1 6:1", "5:4",
            "6:1.5 5:.5 6:1 8:1", "9:2 8:1 6:1", "5:1.5 3:.5 5:1 8:1", "7:3 5:1",
            "6:1 8:1 7:1 6:1", "5:1 4:1 3:1 2:1", "3:1.5 2:.5 3:1 5:1", "6:2 5:2",
            "4:2 3:1 2:1", "5:2 2:2", "1:4"]
    for bar, name in enumerate(bars):
        b = bar * 4
        ch = chord(name)
        low = triad(ch, 41)  # around F2
        mid = triad(ch, 53)
        last = bar == len(bars) - 1
        # Rolling eighths: root, fifth, octave, tenth, twelfth, tenth, octave, fifth.
        arp = [low[0], low[2], low[0] + 12, mid[1], mid[2], mid[1], low[0] + 12, low[2]]
        if last:
            for i, p in enumerate([low[0], low[2], mid[0] + 12, mid[1] + 12, mid[2] + 12]):
                piano.note(b + i * 0.25, 6 - i * 0.25, p, song.humanise(62))
        else:
            for i, p in enumerate(arp):
                piano.note(b + i * 0.5, 0.9, p, song.humanise(58 if i % 2 else 66))
        for p in triad(ch, 55):
            strings.note(b, 6 if last else 4, p, song.humanise(50 if bar > 1 else 38))
        bass.note(b, 6 if last else 2.5, low[0] - 12, song.humanise(74))
        if not last:
            bass.note(b + 2.5, 1.5, low[2] - 12, song.humanise(64))
        if bar >= 2:
            melody(flute, song, b, tune[bar - 2], tonic, MAJOR, 78, legato=0.95)
    # Slow down into the last chord.
    total = len(bars) * 4
    for i, bpm in enumerate([76, 72, 68, 62, 56]):
        song.tempo(total - 8 + i * 1.5, bpm)
    song.length = total + 3
    return song


def drums_bar(track, song, b, kick, snare, hats, fill=False, crash=False, velocity=90):
    for beat in kick:
        track.note(b + beat, 0.25, DRUM["kick"], song.humanise(velocity + 5))
    for beat in snare:
        track.note(b + beat, 0.25, DRUM["snare"], song.humanise(velocity))
    for beat in hats:
        track.note(b + beat, 0.2, DRUM["hat"], song.humanise(velocity - 25 + (8 if beat % 1 == 0 else 0)))
    if crash:
        track.note(b, 1.5, DRUM["crash"], song.humanise(velocity))
    if fill:
        for i, tom in enumerate(["tom_hi", "tom_hi", "tom_mid", "tom_mid", "tom_lo", "tom_lo"]):
            track.note(b + 2.5 + i * 0.25, 0.25, DRUM[tom], song.humanise(velocity - 5 + i * 2))


def medium():
    """Brisk: G major at 126 bpm, marimba and e-piano under a saxophone, light drums."""
    song = Song("Medium", 126, 2)
    sax = song.track("Sax", 0, 65, volume=90, pan=70, reverb=50)
    marimba = song.track("Marimba", 1, 12, volume=92, pan=40, reverb=40)
    keys = song.track("Keys", 2, 4, volume=70, pan=88, reverb=50)
    bass = song.track("Bass", 3, 34, volume=96, pan=64, reverb=20)
    drums = song.track("Drums", 9, volume=88, reverb=30)
    tonic = 67  # G4

    phrase_a = ["G", "D", "Em", "C", "G", "D", "C", "D"]
    phrase_b = ["Em", "C", "G", "D", "Em", "C", "Am", "D"]
    bars = ["G", "D", "Em", "C"] + phrase_a + phrase_b + phrase_a + ["C", "D", "G", "G"]
    tune_a = ["1:.5 3:.5 5:1 5:.5 6:.5 5:1", "4:.5 5:.5 6:1 5:1 r:1",
              "3:.5 5:.5 7:1 6:.5 5:.5 3:1", "4:1.5 3:.5 2:2",
              "1:.5 3:.5 5:1 8:1 7:.5 6:.5", "5:1 6:.5 5:.5 2:2",
              "3:.5 4:.5 5:.5 6:.5 5:1 3:1", "2:3 r:1"]
    tune_b = ["7:1.5 8:.5 7:1 5:1", "6:1 5:1 3:2", "5:.5 6:.5 7:.5 8:.5 9:1 8:1",
              "7:2 6:1 5:1", "7:1.5 8:.5 9:1 10:1", "10:1 9:1 8:2", "6:1 8:1 10:1 9:1",
              "9:2 7:1 r:1"]
    tune_end = ["3:.5 4:.5 5:1 6:1 7:1", "8:1 7:1 6:1 5:1", "8:4", "r:4"]
    tune = [None] * 4 + tune_a + tune_b + tune_a + tune_end

    for bar, name in enumerate(bars):
        b = bar * 4
        ch = chord(name)
        low = triad(ch, 43)
        mid = triad(ch, 60)
        final = bar == len(bars) - 1
        if final:
            for p in mid + [low[0]]:
                marimba.note(b, 2, p, 96)
            bass.note(b, 2, low[0] - 12, 100)
            drums.note(b, 2, DRUM["crash"], 100)
            drums.note(b, 0.5, DRUM["kick"], 105)
            continue
        # Marimba eighths walking through the chord.
        for i, p in enumerate([mid[0], mid[2], mid[1] + 12, mid[2], mid[0] + 12, mid[2], mid[1] + 12, mid[2]]):
            marimba.note(b + i * 0.5, 0.45, p, song.humanise(70 if i % 2 else 84))
        if bar >= 2:
            # Off-beat chord stabs.
            for off in (0.5, 1.5, 2.5, 3.5):
                for p in triad(ch, 55):
                    keys.note(b + off, 0.35, p, song.humanise(60))
            for i, step in enumerate([0, 0, 7, 0, 12, 0, 7, 10 if ch[1] else 11]):
                bass.note(b + i * 0.5, 0.4, low[0] - 12 + step, song.humanise(88 if i % 2 == 0 else 72))
            section_start = bar in (4, 12, 20, 28)
            fill = bar in (11, 19, 27)
            drums_bar(drums, song, b, kick=[0, 1.5, 2], snare=[1, 3],
                      hats=[i * 0.5 for i in range(8)] if not fill else [0, 0.5, 1, 1.5, 2],
                      fill=fill, crash=section_start)
        if tune[bar]:
            melody(sax, song, b, tune[bar], tonic, MAJOR, 86, legato=0.92)
    song.length = len(bars) * 4
    return song


def hard():
    """Tense: D minor at 144 bpm, staccato strings, driving bass, brass stabs and timpani."""
    song = Song("Hard", 144, 3)
    horn = song.track("Horn", 0, 60, volume=100, pan=60, reverb=60)
    ostinato = song.track("Ostinato", 1, 48, volume=90, pan=44, reverb=50)
    tremolo = song.track("Tremolo", 2, 44, volume=64, pan=84, reverb=70)
    brass = song.track("Brass", 3, 61, volume=84, pan=72, reverb=50)
    bass = song.track("Bass", 4, 38, volume=96, pan=64, reverb=20)
    timpani = song.track("Timpani", 5, 47, volume=100, pan=64, reverb=50)
    drums = song.track("Drums", 9, volume=84, reverb=30)
    tonic = 62  # D4

    phrase_a = ["Dm", "Bb", "Gm", "A", "Dm", "Bb", "Eb", "A"]
    phrase_b = ["Gm", "Dm", "Bb", "A", "Gm", "Dm", "C", "A"]
    ending = ["Dm", "Bb", "Gm", "A", "Dm", "Bb", "A", "Dm"]
    bars = ["Dm", "Dm", "Bb", "A"] + phrase_a + phrase_b + phrase_a + ending
    tune_a = ["5:1.5 6:.5 5:1 3:1", "4:1 3:1 2:1 1:1", "2:1.5 3:.5 4:1 6:1", "5:2 7+:1 5:1",
              "8:1.5 7:.5 6:1 5:1", "6:1 4:1 6:1 8:1", "2-:1.5 3:.5 4:1 6:1", "7+:2 5:2"]
    tune_b = ["4:2 6:1 8:1", "8:1.5 7:.5 6:1 5:1", "6:2 4:1 6:1", "5:3 r:1",
              "11:2 10:1 8:1", "10:1.5 9:.5 8:1 5:1", "7:1 9:1 10:1 9:1", "9:2 7+:1 5:1"]
    tune_end = ["5:1 5:1 6:1 5:1", "4:1 3:1 2:2", "2:1 3:1 4:1 6:1", "7+:4",
                "8:1.5 7:.5 6:1 5:1", "6:1 4:1 2:1 3:1", "5:2 7+:2", "8:4"]
    tune = [None] * 4 + tune_a + tune_b + tune_a + tune_end
    octave = [0] * 20 + [12] * 8 + [0] * 8  # the third phrase returns an octave up

    for bar, name in enumerate(bars):
        b = bar * 4
        ch = chord(name)
        low = triad(ch, 38)
        final = bar == len(bars) - 1
        if final:
            for p in triad(ch, 50) + [low[0]]:
                brass.note(b, 3, p, 110)
                ostinato.note(b, 0.3, p + 12, 110)
            timpani.note(b, 2, low[0], 120)
            drums.note(b, 3, DRUM["crash"], 110)
            drums.note(b, 0.5, DRUM["kick"], 115)
            bass.note(b, 2, low[0] - 12, 110)
            continue
        # Staccato strings, the root pulsing against its octave and fifth.
        for i, step in enumerate([0, 12, 7, 12, 0, 12, 8 if ch[1] else 7, 12]):
            ostinato.note(b + i * 0.5, 0.22, low[0] + 12 + step, song.humanise(86 if i % 4 == 0 else 70))
        if bar >= 2:
            for p in triad(ch, 57):
                tremolo.note(b, 4, p, song.humanise(56))
            for i in range(8):
                bass.note(b + i * 0.5, 0.4, low[0] - 12 + (12 if i == 6 else 0), song.humanise(90))
        if bar >= 4:
            for off in (0, 1.5):
                for p in triad(ch, 50):
                    brass.note(b + off, 0.4, p, song.humanise(80 if bar < 20 else 95))
            fill = bar % 8 == 3
            drums_bar(drums, song, b, kick=[0, 1, 2, 3], snare=[1, 3],
                      hats=[i * 0.5 for i in range(5 if fill else 8)], fill=fill,
                      crash=bar % 8 == 4, velocity=86)
        if bar % 4 == 0 or bar < 4:
            timpani.note(b, 1, low[0], song.humanise(100))
            if bar < 4:  # a swelling roll in the intro
                for i in range(4):
                    timpani.note(b + 2 + i * 0.5, 0.5, low[0], song.humanise(60 + i * 10))
        if tune[bar]:
            melody(horn, song, b, tune[bar], tonic + octave[bar], MINOR, 90, legato=0.95)
    song.length = len(bars) * 4
    return song


def insame():
    """Frantic: E minor at 180 bpm, harpsichord sixteenths and a saw lead; up a semitone later,
    with orchestra hits on every bar of the last run."""
    song = Song("Insame", 180, 4)
    lead = song.track("Lead", 0, 81, volume=78, pan=64, reverb=40)
    harpsichord = song.track("Harpsichord", 1, 6, volume=84, pan=40, reverb=40)
    bass = song.track("Bass", 2, 39, volume=96, pan=64, reverb=20)
    hits = song.track("Hits", 3, 55, volume=80, pan=80, reverb=60)
    pad = song.track("Pad", 4, 50, volume=60, pan=90, reverb=80)
    drums = song.track("Drums", 9, volume=90, reverb=30)

    phrase_a = ["Em", "C", "D", "B", "Em", "C", "D", "B"]
    phrase_b = ["Am", "Em", "B", "Em", "Am", "C", "D", "B"]
    tune_a = ["5:.5 8:.5 7:.5 8:.5 5:.5 8:.5 7:.5 8:.5", "6:.5 8:.5 7:.5 8:.5 6:.5 8:.5 7:.5 6:.5",
              "4:.5 7:.5 6:.5 7:.5 4:.5 7:.5 6:.5 5:.5", "7+:.5 9:.5 8:.5 9:.5 7+:1.5 r:.5",
              "5:.5 8:.5 7:.5 8:.5 10:.5 8:.5 7:.5 8:.5", "6:.5 8:.5 10:.5 8:.5 6:.5 8:.5 7:.5 6:.5",
              "4:.5 7:.5 9:.5 7:.5 11:.5 9:.5 7:.5 6:.5", "7+:.5 8:.5 9:.5 10:.5 12:2"]
    tune_b = ["10:1.5 9:.5 8:1 6:1", "8:1.5 7:.5 5:2", "7+:1 9:1 11:1 9:1", "8:4",
              "10:1.5 11:.5 12:1 10:1", "10:1 9:1 8:1 6:1", "7:1 8:1 9:1 11:1", "12:2 9:1 7+:1"]
    # (chord, tune, semitones up, climax?)
    plan = [("Em", "intro", 0, 0)] * 4
    plan += [(c, t, 0, 0) for c, t in zip(phrase_a, tune_a)]
    plan += [(c, t, 0, 0) for c, t in zip(phrase_b, tune_b)]
    plan += [(c, t, 1, 0) for c, t in zip(phrase_a, tune_a)]
    plan += [(c, t, 1, 0) for c, t in zip(phrase_b, tune_b)]
    plan += [(c, t, 1, 1) for c, t in zip(phrase_a, tune_a)]
    plan += [("Em", "end", 1, 0)]

    for bar, (name, line, shift, climax) in enumerate(plan):
        b = bar * 4
        ch = chord(name, shift)
        low = triad(ch, 40)
        mid = triad(ch, 64)
        tonic = 64 + shift  # E4
        if line == "end":
            for p in mid + [low[0]]:
                hits.note(b, 2, p, 115)
            bass.note(b, 2, low[0] - 12, 115)
            drums.note(b, 3, DRUM["crash"], 115)
            drums.note(b, 0.5, DRUM["kick"], 120)
            continue
        # Sixteenths up and down the chord, two octaves.
        run = [mid[0], mid[1], mid[2], mid[0] + 12, mid[1] + 12, mid[0] + 12, mid[2], mid[1]]
        for i in range(16):
            harpsichord.note(b + i * 0.25, 0.22, run[i % 8], song.humanise(78 if i % 4 == 0 else 62))
        for i in range(8):
            bass.note(b + i * 0.5, 0.4, low[0] - 12 + (12 if i % 2 else 0), song.humanise(96 if i % 2 == 0 else 80))
        if line == "intro":
            drums_bar(drums, song, b, kick=[0, 1, 2, 3], snare=[] if bar < 2 else [1, 3],
                      hats=[i * 0.5 for i in range(8)], fill=bar == 3, velocity=84)
            continue
        section = (bar - 4) % 8 == 0
        fill = (bar - 4) % 8 == 7
        drums_bar(drums, song, b, kick=[0, 1, 1.5, 2, 3], snare=[1, 3, 3.75],
                  hats=[i * 0.5 for i in range(5 if fill else 8)], fill=fill, crash=section, velocity=94)
        if section or climax:
            for p in mid:
                hits.note(b, 1, p, 100)
        for p in triad(ch, 55):
            pad.note(b, 4, p, song.humanise(52))
        melody(lead, song, b, line, tonic, MINOR, 90 if climax else 84, legato=0.9)
    song.length = len(plan) * 4
    return song


# ---- rendering ---------------------------------------------------------------------------

def render_mp3(song, target, work):
    midi = os.path.join(work, "tune.mid")
    raw = os.path.join(work, "tune.wav")
    levelled = os.path.join(work, "levelled.wav")
    song.write(midi)
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", "44100", "-F", raw, SOUNDFONT, midi],
                   check=True, stdout=subprocess.DEVNULL)
    # Peak at -4 dB leaves room for the expiry chime mixed on top; trim the render's tail.
    subprocess.run(["sox", raw, levelled, "norm", "-4", "reverse", "silence", "1", "0.05", "0.1%",
                    "reverse"], check=True)
    subprocess.run(["lame", "--silent", "-q", "2", "-b", str(MP3_KBPS), "--tt", song.conductor.name,
                    levelled, target], check=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "sounds")
    os.makedirs(out, exist_ok=True)
    easy().write(os.path.join(out, "easy.mid"))
    for tool in ("fluidsynth", "sox", "lame"):
        if shutil.which(tool) is None:
            sys.exit(f"make_music: {tool} is missing; easy.mid written, MP3s left as they are")
    with tempfile.TemporaryDirectory() as work:
        for make, name in ((medium, "medi.mp3"), (hard, "hard.mp3"), (insame, "insa.mp3")):
            render_mp3(make(), os.path.join(out, name), work)


if __name__ == "__main__":
    main()
