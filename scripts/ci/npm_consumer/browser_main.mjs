import { heartRate } from "./use.mjs";

heartRate().then(
  (hr) => { document.body.dataset.hr = String(hr); },
  (e) => { document.body.dataset.error = String(e?.stack ?? e); },
);
