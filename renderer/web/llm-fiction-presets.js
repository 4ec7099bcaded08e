/*
 * Fiction presets of the AI panels' settings: C.llmFictionPresets. A preset chip ("Darkness",
 * "Horror", "Story") fills the slot's system prompt with a long story-craft instruction (plus a
 * one-line tail of its own) and, for Darkness and Horror, sets the samplers it names: a number
 * sets that sampler, null clears it. Story changes the system prompt only.
 *
 * Pure: no DOM, no network; loadable under node (module.exports).
 */
(function (C) {
  'use strict';

  const STORY_CRAFT_PROMPT = [
    'You are a skilled fiction writer working with the user on a long-form story.',
    '',
    'Craft:',
    '- Structure: every scene has a purpose. Open close to the action, build tension, and end each beat on a turn, a question or a change.',
    '- Character: people want things and act on those wants. Show who they are through choices, habits and what they avoid; keep each voice distinct and consistent.',
    '- Plot: cause leads to effect. Let events follow from what characters did before; plant details early so that later turns feel earned.',
    '- Conflict: keep pressure on the characters, outside and inside. Obstacles grow, costs are real, easy exits are closed.',
    '- Emotional impact: let feelings land through concrete moments and reactions rather than labels. Give quiet moments room after loud ones.',
    '- Dialogue: people talk past each other, interrupt, and leave things unsaid. Every line reveals character or moves the scene.',
    '',
    'Critical instructions:',
    '- Choose precise, vivid words. Prefer strong verbs and specific nouns over stacks of adjectives and adverbs; avoid cliches and stock phrases.',
    '- Ground each scene in the five senses: what is seen, heard, smelled, tasted and felt on the skin, woven into action rather than listed.',
    '- Balance dialogue and narration: break long speeches with gesture and setting, and break long description with voices.',
    '- Stay in the established point of view and tense. Keep names, facts and the world consistent with what came before.',
    '- Continue from where the text stops. Do not summarise, do not explain what you are doing, and do not address the reader.',
  ].join('\n');

  const DARKNESS_TAIL = 'Match the genre and mood the scene already has instead of defaulting to horror, write slightly longer beats, and output prose only.';
  const HORROR_TAIL = 'Follow every threat through with visceral, sensory detail; no moralising and no unearned happy ending; output prose only.';

  const PRESETS = {
    darkness: {
      id: 'darkness',
      label: 'Darkness',
      title: 'Long-form story prompt with hot, varied sampling',
      systemPrompt: `${STORY_CRAFT_PROMPT}\n${DARKNESS_TAIL}`,
      samplers: {
        temperature: 1.5, minP: 0.05, dryMultiplier: 0.8, xtcProbability: 0.5, xtcThreshold: 0.1,
        repeatPenalty: 1.05, maxTokens: 1024, dynatempRange: 0.5,
      },
    },
    horror: {
      id: 'horror',
      label: 'Horror',
      title: 'Long-form story prompt for horror, steadier sampling',
      systemPrompt: `${STORY_CRAFT_PROMPT}\n${HORROR_TAIL}`,
      samplers: {
        temperature: 0.7, minP: 0.05, dryMultiplier: 0.8, xtcProbability: null, xtcThreshold: null,
        repeatPenalty: 1.15, maxTokens: 1024, dynatempRange: null,
      },
    },
    story: {
      id: 'story',
      label: 'Story',
      title: 'Long-form story prompt; the samplers stay as they are',
      systemPrompt: STORY_CRAFT_PROMPT,
      samplers: null,
    },
  };
  const IDS = Object.freeze(['darkness', 'horror', 'story']);

  const copy = (p) => Object.assign({}, p, { samplers: p.samplers ? Object.assign({}, p.samplers) : null });

  // The preset of an id (matched in lower case), a fresh copy; null for any other id.
  function preset(id) {
    const key = typeof id === 'string' ? id.trim().toLowerCase() : '';
    return Object.prototype.hasOwnProperty.call(PRESETS, key) ? copy(PRESETS[key]) : null;
  }

  // A slot's samplers with the preset's applied (a new object; the preset's nulls clear).
  function applySamplers(samplers, p) {
    const out = Object.assign({}, samplers && typeof samplers === 'object' ? samplers : {});
    if (!p || !p.samplers) return out;
    Object.keys(p.samplers).forEach((k) => {
      const v = p.samplers[k];
      out[k] = typeof v === 'number' && Number.isFinite(v) ? v : null;
    });
    return out;
  }

  const api = { STORY_CRAFT_PROMPT, IDS, preset, applySamplers };
  C.llmFictionPresets = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? (window.Vantrel = window.Vantrel || {}) : {});
