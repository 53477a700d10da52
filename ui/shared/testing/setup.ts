import { configure } from "@testing-library/react";

// `waitFor` and `findBy*` wait for an outcome: a loaded machine can take far longer than the
// library's one second to render, so only an outcome that never comes ends one.
configure({ asyncUtilTimeout: 20_000 });
