# Ollama LLM: asks a local model served by Ollama.
# Expects: prompt (text); model (text, default "llama3.2": a model installed in Ollama);
#          system (text, optional instructions); ollama_url (default "http://localhost:11434").
# Publishes: response (the model's answer), model.
# Needs the Ollama server and the model: fails with a message when either is missing.
import urllib.error, urllib.request

prompt = _node_inputs.get("prompt", "")
model = _node_inputs.get("model", "llama3.2")
system = _node_inputs.get("system", "")
ollama_url = str(_node_inputs.get("ollama_url", "http://localhost:11434")).rstrip("/")

if not isinstance(prompt, str) or not prompt.strip():
    sys.exit("Ollama LLM: give the question as 'prompt'.")
request_body = {"model": model, "prompt": prompt, "stream": False}
if system:
    request_body["system"] = system
request = urllib.request.Request(ollama_url + "/api/generate", data=json.dumps(request_body).encode("utf-8"),
                                 headers={"Content-Type": "application/json"}, method="POST")
try:
    with urllib.request.urlopen(request, timeout=25) as answer:
        reply = json.loads(answer.read().decode("utf-8"))
except urllib.error.HTTPError as e:
    detail = e.read().decode("utf-8", errors="replace")
    if e.code == 404:
        sys.exit(f"Ollama LLM: the model '{model}' is not installed; download it in the Models tab.")
    sys.exit(f"Ollama LLM: Ollama answered {e.code}: {detail}")
except (urllib.error.URLError, OSError) as e:
    sys.exit(f"Ollama LLM: the Ollama server at {ollama_url} does not answer ({getattr(e, 'reason', e)}); is it running?")
except ValueError:
    sys.exit("Ollama LLM: Ollama's answer is not JSON.")
outputs = {"response": reply.get("response", ""), "model": reply.get("model", model)}
