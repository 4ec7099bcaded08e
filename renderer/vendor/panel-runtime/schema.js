/*
 * Panel documents: the schemas of a panel document (version 1), its provider shapes, widget
 * specs and channel records, and the parse operations. Parsing returns a new object and drops
 * every key the schema does not name. Registers parsePanelDocument, safeParsePanelDocument
 * and defineWidget on PanelRuntime; needs z (zod 3) from the join.
 */
(function (PR, I, z) {
  'use strict';

  var positive = z.number().positive();

  var channelRecord = z.object({
    name: z.string().min(1),
    direction: z.enum(['publish', 'control']),
    portType: z.enum(['Sample', 'Trigger', 'Message']),
    unit: z.string().optional(),
    range: z.object({ min: z.number(), max: z.number(), step: z.number().optional() }).optional(),
    options: z.array(z.string()).optional(),
    default: z.union([z.number(), z.string(), z.boolean()]).optional(),
  });

  var tapeEvent = z.object({ t: z.number(), name: z.string().min(1), value: z.unknown() });

  var provider = z.discriminatedUnion('kind', [
    z.object({ kind: z.literal('mock'), fixture: z.string().optional() }),
    z.object({ kind: z.literal('vedaved'), graphItemId: z.string().min(1) }),
    z.object({
      kind: z.literal('replay'),
      fixture: z.string().optional(),
      catalog: z.array(channelRecord).optional(),
      events: z.array(tapeEvent),
    }),
    z.object({ kind: z.literal('webaudio'), fixture: z.string().optional() }),
  ]);

  var widgetSpec = z.object({
    id: z.string().min(1),
    type: z.string().min(1),
    x: z.number(),
    y: z.number(),
    w: positive,
    h: positive,
    z: z.number().optional(),
    bindings: z.record(z.object({ channel: z.string().min(1) })).default({}),
    config: z.record(z.unknown()).optional(),
  });

  var panelDocument = z.object({
    panelVersion: z.literal(1),
    logical: z.object({ w: positive, h: positive }),
    skin: z.string().optional(),
    provider: provider,
    widgets: z.array(widgetSpec),
    _editor: z.object({ grid: positive.optional(), snap: z.boolean().optional() }).optional(),
  });

  I.schemas = {
    channelRecord: channelRecord,
    tapeEvent: tapeEvent,
    provider: provider,
    widgetSpec: widgetSpec,
    panelDocument: panelDocument,
  };

  PR.parsePanelDocument = function (value) {
    return panelDocument.parse(value);
  };

  PR.safeParsePanelDocument = function (value) {
    var result = panelDocument.safeParse(value);
    return result.success
      ? { success: true, data: result.data }
      : { success: false, error: result.error, issues: result.error.issues };
  };

  PR.defineWidget = function (def) {
    return def;
  };
})(PanelRuntime, internal, z);
