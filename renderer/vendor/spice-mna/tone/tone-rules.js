/*
 * spice-mna: the tone vocabulary. Ten tone axes with their explanations, the descriptors and
 * their nudges on the axes, synonyms, intensifiers, negators, boosters, stop words, and the
 * default map from axes to a pedal's knobs.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});

  const PARAM_AXES = {
    gain: 'pre-clip gain / drive amount',
    bass: 'low-frequency content (low shelf / pre-emphasis)',
    mid: 'midrange level (presence around 400 Hz – 1 kHz)',
    treble: 'high-frequency content (tone control / post LP cutoff)',
    presence: 'upper-mid / lower-treble bite (1.5 – 4 kHz)',
    clipKnee: 'clipping hardness: + = harder/sharper, - = softer/rounder',
    asymmetry: 'clip asymmetry / even-harmonic content',
    lowCut: 'high-pass corner before the clip stage (+ = tighter, more cut)',
    compression: 'dynamic compression / sustain',
    output: 'final output level',
  };

  // descriptor: [[axis, direction, weight], ...]
  const r = (axis, direction, weight) => ({ axis, direction, weight });
  const bright = [r('treble', 1, 1), r('presence', 1, 0.5)];
  const dark = [r('treble', -1, 1), r('presence', -1, 0.5)];
  const warm = [r('treble', -1, 0.7), r('bass', 1, 0.4), r('clipKnee', -1, 0.3)];
  const tight = [r('lowCut', 1, 1), r('bass', -1, 0.3)];
  const TONE_RULES = {
    bright, brighter: bright, dark, darker: dark, warm, warmer: warm,
    harsh: [r('presence', -1, 1), r('treble', -1, 0.5)],
    smooth: [r('clipKnee', -1, 0.8), r('presence', -1, 0.4)],
    fizzy: [r('treble', -1, 0.8), r('lowCut', 1, 0.5), r('clipKnee', -1, 0.4)],
    crisp: [r('presence', 1, 0.8), r('clipKnee', 1, 0.4)],
    glassy: [r('treble', 1, 0.7), r('presence', 1, 0.6), r('clipKnee', -1, 0.3)],
    scooped: [r('mid', -1, 1.2)],
    middy: [r('mid', 1, 1)],
    honky: [r('mid', 1, 1.2), r('presence', 1, 0.3)],
    nasal: [r('mid', 1, 1), r('presence', 1, 0.4)],
    vocal: [r('mid', 1, 0.8)],
    boxy: [r('mid', 1, 0.7), r('treble', -1, 0.4)],
    fat: [r('bass', 1, 1), r('gain', 1, 0.3)],
    thick: [r('bass', 1, 0.9), r('mid', 1, 0.3)],
    thin: [r('bass', -1, 1)],
    tight, tighter: tight,
    loose: [r('lowCut', -1, 0.8), r('bass', 1, 0.4)],
    flubby: [r('lowCut', -1, 1), r('bass', 1, 0.6)],
    muddy: [r('lowCut', 1, 0.7), r('mid', -1, 0.4), r('treble', 1, 0.3)],
    clean: [r('gain', -1, 1.2)],
    crunchy: [r('gain', 1, 0.7), r('clipKnee', 1, 0.5)],
    saturated: [r('gain', 1, 1.1), r('compression', 1, 0.5)],
    gainy: [r('gain', 1, 1)],
    aggressive: [r('gain', 1, 0.9), r('presence', 1, 0.5), r('clipKnee', 1, 0.4)],
    brutal: [r('gain', 1, 1.3), r('clipKnee', 1, 0.7), r('lowCut', 1, 0.4)],
    mild: [r('gain', -1, 0.7)],
    fuzzy: [r('gain', 1, 1.2), r('asymmetry', 1, 0.8), r('clipKnee', -1, 0.4)],
    raspy: [r('asymmetry', 1, 0.9), r('presence', 1, 0.4)],
    spongy: [r('compression', 1, 0.9), r('clipKnee', -1, 0.5)],
    compressed: [r('compression', 1, 1)],
    dynamic: [r('compression', -1, 1)],
    punchy: [r('compression', -1, 0.6), r('presence', 1, 0.5), r('lowCut', 1, 0.3)],
    sustained: [r('compression', 1, 0.8), r('gain', 1, 0.4)],
    loud: [r('output', 1, 1)],
    quiet: [r('output', -1, 1)],
  };

  const SYNONYMS = {
    woolly: 'warm', mellow: 'warm', brilliant: 'bright', sparkly: 'glassy', chimey: 'glassy', sparkle: 'glassy',
    muffled: 'dark', dull: 'dark', beefy: 'fat', chunky: 'thick', weedy: 'thin', reedy: 'thin', woofy: 'flubby',
    woofy2: 'flubby', searing: 'aggressive', heavy: 'saturated', hot: 'gainy', gentle: 'mild', soft: 'smooth',
    gnarly: 'raspy', grit: 'raspy', squishy: 'spongy', springy: 'spongy', cutting: 'crisp', bite: 'crisp',
    piercing: 'harsh', honkin: 'honky', midrangey: 'middy', 'mid-focused': 'middy', 'mid-scooped': 'scooped',
    sustain: 'sustained', crunch: 'crunchy', fuzz: 'fuzzy',
  };

  const INTENSIFIERS = {
    slightly: 0.4, a_bit: 0.5, a_little: 0.5, somewhat: 0.6, fairly: 0.8, quite: 1.2, very: 1.5, really: 1.5,
    super: 1.8, extremely: 2, way: 1.8, much: 1.4, a_lot: 1.6,
  };
  const NEGATORS = ['less', 'not', 'no', 'without', 'reduce', 'cut', 'lose', 'drop'];
  const BOOSTERS = ['more', 'extra', 'additional', 'increase', 'boost', 'add'];
  const STOP_WORDS = ['make', 'want', 'sound', 'sounds', 'tone', 'like', 'the', 'this', 'that', 'give', 'have', 'would',
    'could', 'should', 'please', 'thing', 'kind', 'something', 'really', 'into', 'from', 'your', 'with', 'more', 'less',
    'needs', 'need', 'feel', 'feels', 'little'];
  const RESETS = ['and', 'but', 'with'];

  const map = (param, mode, perUnit) => ({ param, mode, perUnit });
  const DEFAULT_AXIS_MAP = {
    gain: map('gain', 'multiplicative', 0.5),
    treble: map('tone', 'additive', 1500),
    bass: map('bass', 'additive', 3),
    mid: map('mid', 'additive', 3),
    presence: map('presence', 'additive', 2),
    clipKnee: map('knee', 'additive', 0.25),
    asymmetry: map('bias', 'additive', 15),
    lowCut: map('lowCut', 'additive', 40),
    compression: map('compression', 'additive', 0.2),
    output: map('level', 'additive', 10),
  };

  NS.DEFAULT_AXIS_MAP = DEFAULT_AXIS_MAP;
  NS.TONE_RULES = TONE_RULES;
  NS.PARAM_AXES = PARAM_AXES;
  NS._internal = Object.assign(NS._internal || {}, { SYNONYMS, INTENSIFIERS, NEGATORS, BOOSTERS, STOP_WORDS, RESETS });
  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { PARAM_AXES, TONE_RULES, SYNONYMS, INTENSIFIERS, NEGATORS, BOOSTERS, STOP_WORDS, RESETS, DEFAULT_AXIS_MAP };
  }
})(typeof window !== 'undefined' ? window : globalThis);
