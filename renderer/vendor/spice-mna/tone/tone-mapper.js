/*
 * spice-mna: a plain-language tone wish ("a bit warmer, less fizzy") read into signed nudges on
 * the tone axes, applied to a pedal's knob values, and explained back in words.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});
  const I = () => NS._internal;
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  function words(text) {
    return String(text == null ? '' : text).toLowerCase()
      .replace(/[^a-z0-9\s-]/g, ' ')
      .replace(/\ba\s+(bit|little|lot)\b/g, 'a_$1')
      .split(/\s+/).filter(Boolean);
  }

  function parseToneRequest(text) {
    const { SYNONYMS, INTENSIFIERS, NEGATORS, BOOSTERS, STOP_WORDS, RESETS } = I();
    const rules = NS.TONE_RULES;
    const intents = [];
    const byAxis = {};
    const unresolved = [];
    let multiplier = 1;
    let flip = 1;
    let boost = 1;
    const reset = () => {
      multiplier = 1;
      flip = 1;
      boost = 1;
    };
    for (const word of words(text)) {
      const descriptor = has(rules, word) ? word : (has(SYNONYMS, word) ? SYNONYMS[word] : null);
      if (has(INTENSIFIERS, word)) multiplier *= INTENSIFIERS[word];
      else if (NEGATORS.indexOf(word) >= 0) flip = -flip;
      else if (BOOSTERS.indexOf(word) >= 0) {
        boost = 1;
        multiplier *= 1.1;
      } else if (descriptor) {
        for (const rule of rules[descriptor]) {
          const signedWeight = rule.direction * rule.weight * multiplier * flip * boost;
          byAxis[rule.axis] = (byAxis[rule.axis] || 0) + signedWeight;
          intents.push({ descriptor, param: rule.axis, signedWeight });
        }
        reset();
      } else if (RESETS.indexOf(word) >= 0) reset();
      else if (/^[a-z]{4,}$/.test(word) && STOP_WORDS.indexOf(word) < 0) unresolved.push(word);
    }
    return { intents, byAxis, unresolved };
  }

  function applyToneToParams(byAxis, params, opts) {
    const o = opts || {};
    const axisMap = Object.assign({}, NS.DEFAULT_AXIS_MAP, o.axisMap || {});
    const clamp = o.clamp || {};
    const out = Object.assign({}, params);
    const changes = [];
    for (const axis of Object.keys(byAxis || {})) {
      const m = axisMap[axis];
      if (!m || !has(out, m.param)) continue;
      const intent = byAxis[axis];
      const before = Number(out[m.param]);
      let after = m.mode === 'multiplicative' ? before * (1 + intent * m.perUnit) : before + intent * m.perUnit;
      const range = clamp[m.param];
      if (Array.isArray(range) && range.length === 2) after = Math.min(range[1], Math.max(range[0], after));
      after = Math.round(after * 1000) / 1000;
      out[m.param] = after;
      changes.push({ param: m.param, axis, before, after, direction: after < before ? 'decrease' : 'increase' });
    }
    return { params: out, changes };
  }

  function explainToneRequest(parsed) {
    const p = parsed || {};
    const byAxis = p.byAxis || {};
    const parts = Object.keys(byAxis)
      .map((axis) => ({ axis, w: byAxis[axis] }))
      .sort((a, b) => Math.abs(b.w) - Math.abs(a.w))
      .map(({ axis, w }) => {
        const size = Math.abs(w) >= 1.2 ? 'significantly ' : (Math.abs(w) <= 0.5 ? 'slightly ' : '');
        return `${size}${w >= 0 ? 'more' : 'less'} ${NS.PARAM_AXES[axis] || axis}`;
      });
    let text = parts.length ? `Targeting: ${parts.join(', ')}.` : 'No recognized tone descriptors.';
    if (Array.isArray(p.unresolved) && p.unresolved.length) text += ` (Unrecognized: ${p.unresolved.join(', ')}.)`;
    return text;
  }

  Object.assign(NS, { parseToneRequest, applyToneToParams, explainToneRequest });
  if (typeof module !== 'undefined' && module.exports) module.exports = { parseToneRequest, applyToneToParams, explainToneRequest };
})(typeof window !== 'undefined' ? window : globalThis);
