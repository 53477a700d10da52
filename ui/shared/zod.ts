// zod, set up for the pages' content-security policy: without jitless mode its
// first schema probes for eval (new Function), which the policy reports as a
// violation. Import z from here, never from "zod" directly.
import { z } from "zod";

z.config({ jitless: true });

export { z };
