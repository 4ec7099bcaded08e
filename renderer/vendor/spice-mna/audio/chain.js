/*
 * spice-mna: the pedal. A clip stage (a shaper with drive and oversampling), a gain stage,
 * a chain that runs its stages in order (with a trace of each stage's output on request), and
 * the overdrive: an input high-pass and a tone low-pass from RC netlists around a clip stage,
 * then the level.
 */
(function (root) {
  'use strict';

  const NS = root.SpiceMNA || (root.SpiceMNA = {});
  const audio = NS.audio || (NS.audio = {});

  class ClipStage {
    constructor(opts) {
      const o = opts || {};
      this.kind = 'clip';
      const name = Object.prototype.hasOwnProperty.call(audio.SHAPERS, o.shaper) ? o.shaper : 'tanh';
      let arg = 0.7;
      if (o.threshold !== undefined) arg = o.threshold;
      else if (o.asym !== undefined) arg = o.asym;
      this.options = {
        drive: o.drive === undefined ? 4 : o.drive, preGain: o.preGain === undefined ? 1 : o.preGain,
        postGain: o.postGain === undefined ? 1 : o.postGain, oversample: o.oversample === undefined ? 2 : o.oversample, arg,
      };
      this.shaper = audio.SHAPERS[name];
      this.meta = Object.assign({ shaper: name }, this.options);
    }

    reset() {}

    process(buffer) {
      return NS._internal.shapeBuffer(buffer || [], this.shaper, this.options);
    }
  }

  class GainStage {
    constructor(opts) {
      const o = opts || {};
      this.kind = 'gain';
      this.gain = o.gain === undefined ? 1 : o.gain;
      this.meta = { gain: this.gain };
    }

    reset() {}

    process(buffer) {
      const input = buffer || [];
      const out = new Float32Array(input.length);
      for (let i = 0; i < input.length; i += 1) out[i] = input[i] * this.gain;
      return out;
    }
  }

  class PedalChain {
    constructor(stages) {
      this.stages = Array.isArray(stages) ? stages : [];
    }

    // The output; with {trace: true}, {output, trace} where trace lists each stage's kind, meta
    // and output.
    process(input, opts) {
      const traced = Boolean(opts && opts.trace);
      const trace = [];
      let buf = input instanceof Float32Array ? input : Float32Array.from(input || []);
      for (const stage of this.stages) {
        stage.reset();
        buf = stage.process(buf);
        if (traced) trace.push({ kind: stage.kind, meta: stage.meta, output: Float32Array.from(buf) });
      }
      return traced ? { output: buf, trace } : buf;
    }
  }

  const rcOhms = (hz) => (1 / (2 * Math.PI * hz * 1e-8)).toFixed(2);

  function buildOverdrive(opts) {
    const o = opts || {};
    const sampleRate = o.sampleRate || 44100;
    const inputHPF = o.inputHPF === undefined ? 720 : o.inputHPF;
    const toneLPF = o.toneLPF === undefined ? 3000 : o.toneLPF;
    const highPass = `V1 in 0 1\nC1 in out 1e-8\nR1 out 0 ${rcOhms(inputHPF)}`;
    const lowPass = `V1 in 0 1\nR1 in out ${rcOhms(toneLPF)}\nC1 out 0 1e-8`;
    return new PedalChain([
      audio.LinearStage.fromNetlist(highPass, { sampleRate }),
      new ClipStage({ shaper: o.shaper || 'tanh', drive: o.drive === undefined ? 6 : o.drive, oversample: 2 }),
      audio.LinearStage.fromNetlist(lowPass, { sampleRate }),
      new GainStage({ gain: o.level === undefined ? 0.6 : o.level }),
    ]);
  }

  Object.assign(audio, { ClipStage, GainStage, PedalChain, buildOverdrive });
  if (typeof module !== 'undefined' && module.exports) module.exports = { ClipStage, GainStage, PedalChain, buildOverdrive };
})(typeof window !== 'undefined' ? window : globalThis);
