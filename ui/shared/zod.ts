// zod, set up for the pages' content-security policy: without jitless mode its
// first schema probes for eval (new Function), which the policy reports as a
// violation. Import z (or the smaller functional build, zm) from here, never
// from "zod" directly.
import { z } from "zod";
import * as zm from "zod/mini";

z.config({ jitless: true });
zm.config({ jitless: true });

export { z, zm };
