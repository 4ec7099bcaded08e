/*
 * The Info window's body for a ComfyUI workflow box: the hint, the endpoint and the same slot
 * form as the box (C.mountComfySlotForm). It is built again when the workflow or the set of
 * bound image slots changed, else its fields are refreshed in place.
 * Needs comfy-workflow.js; registers through C.registerInspector.
 */
(function (C) {
  'use strict';

  function mount(ctx, body) {
    body.textContent = '';
    C.mountComfySlotForm(body, ctx.item, 'inspector');
    body.dataset.comfyShape = C.comfyWorkflow.formShape(ctx.item);
  }

  C.registerInspector('comfy-workflow', {
    buildBody: mount,
    syncBody(ctx, body) {
      if (body.dataset.comfyShape !== C.comfyWorkflow.formShape(ctx.item)) mount(ctx, body);
      else if (body.comfyForm) body.comfyForm.refresh();
    },
  });
})(window.Vantrel);
